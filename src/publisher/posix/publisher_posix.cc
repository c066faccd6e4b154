// The publisher's files on POSIX: lstat and O_NOFOLLOW see a link as itself, and the device
// and inode name a file for as long as it exists.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/file_handles.h"
#include "publisher/publisher.h"

namespace glv::publisher {
namespace {

using platform::posix::FileError;
using platform::posix::OpenRetrying;

// Builds what the publisher needs from POSIX calls: a tree listing, opens that report a link
// instead of following it, new private or output files, and random bytes. InfoOf turns each stat
// result into an EntryInfo, so an entry listed by ListTree and later opened by OpenNoFollow can be
// compared field by field. The opens share one retry loop for interrupted calls, and failed system
// calls come back as results carrying errno. PosixOutputFile owns its descriptor and tracks the
// append position itself, so patching earlier bytes never moves the place where the next Append
// writes.
EntryInfo InfoOf(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::kLink;
  }
  info.size = static_cast<uint64_t>(st.st_size);
  // Drops the type and set-id bits: 0104755 becomes 0755.
  info.permission = static_cast<uint32_t>(st.st_mode & 0777);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return info;
}

class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Append(const char* data, size_t n) override {
    GLV_TRY(WriteAt(end_, data, n));
    // Moves only after all n bytes are written, so an Append after a failed one starts at the same
    // offset again.
    end_ += n;
    return OkStatus();
  }

  Status WriteAt(uint64_t offset, const char* data, size_t n) override {
    if (fd_ < 0) return FileError("write", path_, EBADF);
    // pwrite may take only part: with n = 10 and put = 4, the next round writes 6 bytes at offset
    // + 4. An n of 0 succeeds without a call.
    while (n > 0) {
      const ssize_t put = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
      if (put < 0) {
        if (errno == EINTR) continue;
        return FileError("write", path_, errno);
      }
      // Without this, a write that makes no progress would loop forever.
      if (put == 0) return FileError("write", path_, EIO);
      data += put;
      n -= static_cast<size_t>(put);
      offset += static_cast<uint64_t>(put);
    }
    return OkStatus();
  }

  Status Close() override {
    // Cleared before the close, whatever its outcome, so that the destructor or a second Close
    // cannot close a number since given to another file.
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return FileError("close", path_, EBADF);
    if (::close(fd) != 0 && errno != EINTR) return FileError("close", path_, errno);
    return OkStatus();
  }

 private:
  int fd_;
  std::string path_;
  uint64_t end_ = 0;
};

}  // namespace

Result<std::vector<TreeEntry>> ListTree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<TreeEntry> entries;
  std::error_code ec;
  const fs::path root(dir);
  // Directory links are listed, not entered: the iterator follows none unless told to.
  auto it = fs::recursive_directory_iterator(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    // An entry that vanishes during the walk fails the whole listing.
    if (::lstat(path.c_str(), &st) != 0) return FileError("stat", path, errno);
    entries.push_back({it->path().lexically_relative(root).generic_string(), path, InfoOf(st)});
  }
  if (ec) return Error("list " + dir + ": " + ec.message());
  return entries;
}

Result<OpenedEntry> OpenNoFollow(const std::string& path) {
  // O_NONBLOCK: a pipe put in the file's place must not hold the open up.
  const int fd = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ELOOP) return FileError("open", path, errno);
    // O_NOFOLLOW refused a link at the end of the path.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FileError("stat", path, errno);
    return OpenedEntry{InfoOf(st), nullptr};
  }
  std::unique_ptr<platform::ReadFile> file = platform::posix::ReadFileOver(fd, path);
  struct stat st;
  // Asks the descriptor, not the path, so the info describes what was opened even if the name now
  // points elsewhere.
  if (::fstat(fd, &st) != 0) return FileError("stat", path, errno);
  OpenedEntry opened{InfoOf(st), nullptr};
  if (opened.info.kind == EntryKind::kFile) opened.file = std::move(file);
  return opened;
}

Result<std::unique_ptr<platform::WriteFile>> CreatePrivateFile(const std::string& path) {
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FileError("open", path, errno);
  return platform::posix::WriteFileOver(fd, path);
}

Result<std::unique_ptr<OutputFile>> CreateOutputFile(const std::string& path) {
  // The umask narrows 0666 for a new file; an existing one keeps its permissions.
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FileError("open", path, errno);
  return std::unique_ptr<OutputFile>(new PosixOutputFile(fd, path));
}

Result<std::string> SecureRandom(size_t n) {
  std::string bytes(n, '\0');
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(bytes.data() + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return FileError("read", "the system's random generator", errno);
    }
    // A call may return fewer bytes than asked, so the next one fills in from here.
    done += static_cast<size_t>(got);
  }
  return bytes;
}

}  // namespace glv::publisher
