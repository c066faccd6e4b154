// The updater's entry point: runs one command and exits with its status.
#include "driver/driver.h"
#include "platform/command_line.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  glv::platform::RestrictLibrarySearch();
  return glv::driver::Main(glv::platform::CommandLineArguments(argc, argv));
}
