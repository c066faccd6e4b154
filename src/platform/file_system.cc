// Operations built on the FileSystem interface alone, shared by every backend.
#include "platform/file_system.h"

#include <memory>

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

Status CopyAll(ReadFile& from, WriteFile& to) {
  constexpr size_t kChunk = 64 * 1024;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    GLV_ASSIGN_OR_RETURN(size_t got, from.Read(buffer.get(), kChunk));
    if (got == 0) return OkStatus();
    GLV_TRY(to.Write(buffer.get(), got));
  }
}

}  // namespace glv::platform
