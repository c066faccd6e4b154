// The program's arguments as UTF-8 text, whatever the system's own encoding of them.
#pragma once

#include <string>
#include <vector>

namespace glv::platform {

// The arguments of this process, the program path first. On Windows they are read from the
// process's own UTF-16 command line, so that any Unicode character arrives intact whatever
// `argv` holds (the C runtime's `argv` went through the ANSI code page, and a game may pass
// none): `argv` is used only when the system gives no command line. Elsewhere they are
// ArgvArguments(argc, argv).
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv);

// `argv` as it is: a null `argv` is no arguments, a null entry an empty one.
std::vector<std::string> ArgvArguments(int argc, const char* const* argv);

}  // namespace glv::platform
