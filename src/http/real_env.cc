// The real platform services, the HTTP client among them.
#include "http/real_env.h"

#include "http/http.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace glv::http {

platform::Env RealEnv() {
  return platform::Env{&platform::RealFileSystem(), &RealHttpTransport(),
                       &platform::RealProcesses()};
}

}  // namespace glv::http
