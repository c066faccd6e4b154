// The updater's entry point: runs one command and exits with its status.
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "platform/command_line.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  glv::platform::RestrictLibrarySearch();
  const int status = glv::driver::Main(glv::platform::CommandLineArguments(argc, argv));
#ifdef GLV_EXIT_THROUGH_LIBRARIES
  return status;
#else
  // Every file this run wrote is closed by now and its result is out. What a normal exit
  // would add is the libraries' tidying of memory that the process is about to lose anyway
  // (the TLS library's tables above all): a good part of a millisecond in a check of a few.
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}
