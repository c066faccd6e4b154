// The program's arguments as UTF-8 text, whatever the system's own encoding of them.
#pragma once

#include <string>
#include <vector>

namespace glv::platform {

// The arguments of this process, the program path first. On Windows they are read from the
// UTF-16 command line, so that any Unicode character arrives intact; elsewhere they are
// `argv` as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace glv::platform
