// Operations built on the FileSystem interface alone, shared by every backend.
#include "platform/file_system.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace glv::platform {

Error NotRegularFile(std::string_view op, const std::string& path) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": not a regular file";
  return Error(std::move(message));
}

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

Result<bool> SameContent(ReadFile& a, ReadFile& b) {
  GLV_ASSIGN_OR_RETURN(int64_t a_size, a.Size());
  GLV_ASSIGN_OR_RETURN(int64_t b_size, b.Size());
  if (a_size != b_size) return false;
  constexpr size_t kChunk = 1 << 20;
  auto x = std::make_unique<char[]>(kChunk);
  auto y = std::make_unique<char[]>(kChunk);
  for (int64_t offset = 0;;) {
    GLV_ASSIGN_OR_RETURN(size_t got, a.ReadAt(offset, x.get(), kChunk));
    if (got == 0) return offset == b_size;
    // ReadAt may return less than asked; the other side is read until it has as much.
    for (size_t have = 0; have < got;) {
      GLV_ASSIGN_OR_RETURN(
          size_t more, b.ReadAt(offset + static_cast<int64_t>(have), y.get() + have, got - have));
      if (more == 0) return false;
      have += more;
    }
    if (std::memcmp(x.get(), y.get(), got) != 0) return false;
    offset += static_cast<int64_t>(got);
  }
}

Result<bool> SameContent(FileSystem& fs, const std::string& a, const std::string& b) {
  // Two names of one file are the common case after a rollback, and a game's pack file can be
  // gigabytes: no read needed.
  if (Result<bool> same = fs.SameFile(a, b); same.ok() && *same) return true;
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> left, fs.OpenRead(a));
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> right, fs.OpenRead(b));
  return SameContent(*left, *right);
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
