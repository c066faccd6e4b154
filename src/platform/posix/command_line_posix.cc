// POSIX arguments are bytes already: passed on as they are.
#include "platform/command_line.h"

namespace glv::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace glv::platform
