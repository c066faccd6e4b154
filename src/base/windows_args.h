// Writing a Windows command line: Windows hands a started program one string, which its C
// runtime (or CommandLineToArgvW) splits back into arguments. This writes arguments so that
// the split gives exactly them back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace glv {

// Appends `arg` to `command_line`, after a space if `command_line` is not empty, quoted where
// needed: an argument that is empty or holds a space, tab, line feed, vertical tab or double
// quote goes in double quotes, with every double quote escaped by a backslash and the
// backslashes before a double quote or before the closing quote doubled. Other backslashes
// and every non-ASCII character stay as they are.
void AppendWindowsArgument(std::string& command_line, std::string_view arg);

// `program` and `args` as one command line.
std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace glv
