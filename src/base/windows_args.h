// Windows command lines: Windows hands a started program one string, which its C runtime (or
// CommandLineToArgvW) splits back into arguments. This writes arguments so that the split
// gives exactly them back, and splits a command line as CommandLineToArgvW does.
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

// The arguments of `command_line`, the program name first, split by CommandLineToArgvW's
// rules. The program name ends at the next double quote if it begins with one, otherwise at
// the first white space, and backslashes in it are plain. The other arguments are separated
// by spaces and tabs outside double quotes; 2n backslashes before a double quote give n
// backslashes and a quote that opens or closes, 2n+1 give n backslashes and a literal quote,
// and backslashes before anything else are literal. Two quotes in a row inside quotes give a
// literal quote and close the quotes; an argument of nothing but quotes is an empty argument.
// The separators are ASCII, so UTF-8 text splits exactly as its UTF-16 form would.
std::vector<std::string> SplitWindowsCommandLine(std::string_view command_line);

}  // namespace glv
