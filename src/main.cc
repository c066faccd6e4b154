// The updater's entry point: runs one command and exits with its status.
#include "driver/driver.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  return glv::driver::Main(glv::platform::CommandLineArguments(argc, argv));
}
