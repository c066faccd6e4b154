// POSIX arguments are bytes already: passed on as they are.
#include "platform/command_line.h"

namespace glv::platform {

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
  return ArgvArguments(argc, argv);
}

}  // namespace glv::platform
