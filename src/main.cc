// The updater's entry point: runs one command and exits with its status.
#include "driver/driver.h"

int main(int argc, char** argv) { return glv::driver::Main(argc, argv); }
