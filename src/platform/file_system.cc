// Operations built on the FileSystem interface alone, shared by every backend.
#include "platform/file_system.h"

namespace glv::platform {

Result<std::string> ReadWholeFile(FileSystem& fs, const std::string& path) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> file, fs.OpenRead(path));
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    GLV_ASSIGN_OR_RETURN(size_t n, file->Read(buffer, sizeof buffer));
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

}  // namespace glv::platform
