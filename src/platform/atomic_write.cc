// atomicWrite: the one way the updater replaces a file.
#include "platform/atomic_write.h"

namespace glv::platform {

namespace {

Status Replace(FileSystem& fs, const std::string& path, std::string_view bytes, bool durable) {
  // The sibling lives in the same directory so that the rename never crosses file systems.
  const std::string temporary = path + ".tmp";
  Result<std::unique_ptr<WriteFile>> file = fs.OpenWrite(temporary, CreateMode::kReplace, 0600);
  if (!file.ok()) return file.error();
  // The file is closed even after a failed write; the write's error is the one that counts.
  const Status written = (*file)->Write(bytes.data(), bytes.size());
  // The bytes reach the disk before the rename publishes them: otherwise a power cut could
  // leave `path` naming an empty or torn file (the journal above all).
  const Status synced = written.ok() && durable ? (*file)->Sync() : OkStatus();
  const Status closed = (*file)->Close();
  if (!written.ok()) return written;
  if (!synced.ok()) return synced;
  if (!closed.ok()) return closed;
  return durable ? fs.RenameDurably(temporary, path) : fs.Rename(temporary, path);
}

}  // namespace

Status atomicWrite(FileSystem& fs, const std::string& path, std::string_view bytes) {
  return Replace(fs, path, bytes, true);
}

Status atomicWriteCache(FileSystem& fs, const std::string& path, std::string_view bytes) {
  return Replace(fs, path, bytes, false);
}

}  // namespace glv::platform
