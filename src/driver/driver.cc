// Placeholder until the driver lands.
#include "driver/driver.h"

namespace glv::driver {
int Main(int, char**) { return 1; }
}  // namespace glv::driver
