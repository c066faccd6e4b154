// The bundle of platform services that a command uses. The driver hands every command the
// real one; tests hand in fakes or wrappers that fail chosen operations.
#pragma once

namespace glv::platform {

class FileSystem;
class HttpTransport;
class Processes;

struct Env {
  FileSystem* fs = nullptr;
  HttpTransport* http = nullptr;
  Processes* processes = nullptr;
};

// The operating system's services. They live for the whole process; each backend defines
// them beside its implementation.
HttpTransport& RealHttpTransport();
Processes& RealProcesses();
Env RealEnv();

}  // namespace glv::platform
