// The real platform services of a Windows build.
#include "platform/env.h"
#include "platform/file_system.h"

namespace glv::platform {

Env RealEnv() { return Env{&RealFileSystem(), &RealHttpTransport(), &RealProcesses()}; }

}  // namespace glv::platform
