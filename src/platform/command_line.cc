// The arguments as a C `main` receives them, for both backends.
#include "platform/command_line.h"

namespace glv::platform {

std::vector<std::string> ArgvArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] == nullptr ? "" : argv[i]);
  return args;
}

}  // namespace glv::platform
