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

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    const size_t close = line.find('"', 1);
    program = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n' &&
           line[i] != '\v' && line[i] != '\f' && line[i] != '\r') {
      program += line[i++];
    }
  }
  args.push_back(std::move(program));

  std::string arg;
  bool started = false;  // an argument has begun, if only with quotes
  bool quoted = false;
  size_t backslashes = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\\') {
      ++backslashes;
      started = true;
      ++i;
      continue;
    }
    if (c == '"') {
      arg.append(backslashes / 2, '\\');
      started = true;
      ++i;
      if (backslashes % 2 == 1) {
        arg += '"';
        backslashes = 0;
        continue;
      }
      backslashes = 0;
      // A run of quotes: each one opens or closes, and a third in the same run (counting the
      // open quote it may close) is a literal quote that leaves the quotes closed.
      int run = quoted ? 2 : 1;
      while (i < line.size() && line[i] == '"') {
        ++i;
        if (++run == 3) {
          arg += '"';
          run = 0;
        }
      }
      quoted = run == 1;
      continue;
    }
    arg.append(backslashes, '\\');
    backslashes = 0;
    if ((c == ' ' || c == '\t') && !quoted) {
      if (started) args.push_back(std::move(arg));
      arg.clear();
      started = false;
    } else {
      arg += c;
      started = true;
    }
    ++i;
  }
  arg.append(backslashes, '\\');
  if (started) args.push_back(std::move(arg));
  return args;
}

}  // namespace glv
