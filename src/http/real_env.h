// The real platform services, the HTTP client among them, as the driver hands them to every
// command.
#pragma once

#include "platform/env.h"

namespace glv::http {

// The operating system's file system, HTTP client and processes. They live for the whole
// process.
platform::Env RealEnv();

}  // namespace glv::http
