// Quoting by the rules that the C runtime uses to split a command line: 2n backslashes before
// a double quote give n backslashes and a quote that opens or closes; 2n+1 give n backslashes
// and a literal quote; backslashes before anything else are literal.
#include "base/windows_args.h"

namespace glv {

void AppendWindowsArgument(std::string& command_line, std::string_view arg) {
  if (!command_line.empty()) command_line += ' ';
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    command_line += arg;
    return;
  }
  command_line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      command_line.append(backslashes * 2 + 1, '\\');
    } else {
      command_line.append(backslashes, '\\');
    }
    backslashes = 0;
    command_line += c;
  }
  // Before the closing quote every backslash is doubled, so that none of them escapes it.
  command_line.append(backslashes * 2, '\\');
  command_line += '"';
}

std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  // The program name is split by simpler rules: everything up to the next quote is taken,
  // backslashes included. Quoting it whole is right as long as it holds no quote, which no
  // Windows file name can.
  out += '"';
  out += program;
  out += '"';
  for (const std::string& arg : args) AppendWindowsArgument(out, arg);
  return out;
}

}  // namespace glv
