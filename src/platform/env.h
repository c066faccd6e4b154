// platform/ (glv_platform): the operating system behind interfaces (files, processes, paths,
// the command line, durable writes, standard streams), implemented in posix/ and win32/.
//
// The bundle of platform services that a command uses. The driver hands every command the
// real one (http::RealEnv); tests hand in fakes or wrappers that fail chosen operations.
#pragma once

namespace glv::http {
class HttpTransport;
}  // namespace glv::http

namespace glv::platform {

class FileSystem;
class Processes;

struct Env {
  FileSystem* fs = nullptr;
  http::HttpTransport* http = nullptr;
  Processes* processes = nullptr;
};

}  // namespace glv::platform
