// Operations built on the FileSystem interface alone, shared by every backend.
#include "platform/file_system.h"

#include <cstring>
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

Status LinkOrCopy(FileSystem& fs, const std::string& from, const std::string& to) {
  GLV_ASSIGN_OR_RETURN(bool linked, fs.Link(from, to));
  if (linked) return OkStatus();
  return fs.Copy(from, to);
}

Result<bool> SameContent(FileSystem& fs, const std::string& a, const std::string& b) {
  // Two names of one file are the common case after a rollback, and a game's pack file can be
  // gigabytes: no read needed.
  if (Result<bool> same = fs.SameFile(a, b); same.ok() && *same) return true;
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> left, fs.OpenRead(a));
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> right, fs.OpenRead(b));
  GLV_ASSIGN_OR_RETURN(int64_t left_size, left->Size());
  GLV_ASSIGN_OR_RETURN(int64_t right_size, right->Size());
  if (left_size != right_size) return false;
  constexpr size_t kChunk = 1 << 20;
  auto x = std::make_unique<char[]>(kChunk);
  auto y = std::make_unique<char[]>(kChunk);
  for (int64_t offset = 0;;) {
    GLV_ASSIGN_OR_RETURN(size_t got, left->ReadAt(offset, x.get(), kChunk));
    if (got == 0) return offset == right_size;
    // ReadAt may return less than asked; the other side is read until it has as much.
    for (size_t have = 0; have < got;) {
      GLV_ASSIGN_OR_RETURN(size_t more, right->ReadAt(offset + static_cast<int64_t>(have),
                                                      y.get() + have, got - have));
      if (more == 0) return false;
      have += more;
    }
    if (std::memcmp(x.get(), y.get(), got) != 0) return false;
    offset += static_cast<int64_t>(got);
  }
}

}  // namespace glv::platform
