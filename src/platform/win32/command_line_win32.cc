// Windows arguments: the UTF-16 command line split by the system's rules. The C runtime's
// `argv` would have gone through the ANSI code page and lost every character outside it.
// The split is our own rather than shell32's CommandLineToArgvW: loading shell32, and the
// window system it pulls in, is a large part of a short run's start.
#include <windows.h>

#include "base/windows_args.h"
#include "platform/command_line.h"
#include "platform/win32/wide.h"

namespace glv::platform {

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
  const wchar_t* line = GetCommandLineW();
  if (line != nullptr && *line != L'\0') return SplitWindowsCommandLine(win32::Utf8(line));
  return ArgvArguments(argc, argv);
}

}  // namespace glv::platform
