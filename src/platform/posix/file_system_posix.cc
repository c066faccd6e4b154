// The POSIX file system. Errors read "<operation> <path>: <system message>", the system's
// message starting in lower case like the rest of the updater's messages.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/posix/file_handles.h"

namespace glv::platform {
namespace {

std::string SystemMessage(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error OsError(std::string_view op, const std::string& path, int err) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += SystemMessage(err);
  return Error(std::move(msg));
}

// The system calls take NUL-terminated names: a name with a NUL byte inside would silently
// stand for a shorter one, so it is refused.
Status ValidPath(std::string_view op, const std::string& path) {
  if (path.find('\0') != std::string::npos) return OsError(op, path, EINVAL);
  return OkStatus();
}

using posix::OpenRetrying;

// The flags for opening a file that has to be regular: a FIFO opens at once instead of waiting
// for its other end (or, for writing, fails), a terminal never becomes ours to control.
constexpr int kUnblocked = O_NONBLOCK | O_NOCTTY;

// Refuses what `fd`, opened with kUnblocked, turned out to be unless it is a regular file, and
// gives the file its ordinary blocking reads and writes back. Closes `fd` on a refusal.
Status RequireRegular(int fd, std::string_view op, const std::string& path) {
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotRegularFile(op, path);
  } else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    err = errno;
  }
  if (err == 0) return OkStatus();
  ::close(fd);
  return OsError(op, path, err);
}

// The error of a failed open with kUnblocked: a FIFO without a reader refuses a writer with
// ENXIO, a socket everyone; neither is a regular file.
Error OpenError(std::string_view op, const std::string& path, int err) {
  struct stat st;
  if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return NotRegularFile(op, path);
  }
  return OsError(op, path, err);
}

class PosixReadFile final : public ReadFile {
 public:
  PosixReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadFile() override { ::close(fd_); }

  Result<size_t> Read(char* buffer, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buffer, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return OsError("read", path_, errno);
    }
  }

  Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) override {
    if (offset < 0) return OsError("read", path_, EINVAL);
    for (;;) {
      ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return OsError("read", path_, errno);
    }
  }

  Result<int64_t> Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return OsError("stat", path_, errno);
    return static_cast<int64_t>(st.st_size);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixWriteFile final : public WriteFile {
 public:
  PosixWriteFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWriteFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Write(const char* data, size_t n) override {
    if (fd_ < 0) return OsError("write", path_, EBADF);
    while (n > 0) {
      ssize_t put = ::write(fd_, data, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        return OsError("write", path_, errno);
      }
      if (put == 0) return OsError("write", path_, EIO);
      data += put;
      n -= static_cast<size_t>(put);
    }
    return OkStatus();
  }

  Status Sync() override {
    if (fd_ < 0) return OsError("sync", path_, EBADF);
    if (::fsync(fd_) != 0) return OsError("sync", path_, errno);
    return OkStatus();
  }

  Status Close() override {
    if (fd_ < 0) return OsError("close", path_, EBADF);
    int fd = fd_;
    fd_ = -1;
    // The descriptor is gone after close() whatever it returns; retrying on EINTR could
    // close a descriptor that another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) return OsError("close", path_, errno);
    return OkStatus();
  }

 private:
  int fd_;
  std::string path_;
};

// Removes `path` and everything below it without following links. Iterative, with the
// directories still to be emptied on a heap stack, so that no depth of tree can overflow the
// thread's stack. Each directory is listed once: its files go at once, its subdirectories
// are pushed, and it is removed itself once everything pushed after it is gone. Errors do
// not stop the walk; the first one is returned.
Status RemoveTree(const std::string& root) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return OkStatus();
    return OsError("remove", root, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(root.c_str()) != 0 && errno != ENOENT) return OsError("remove", root, errno);
    return OkStatus();
  }
  struct Pending {
    std::string path;
    bool listed = false;
  };
  std::vector<Pending> stack;
  stack.push_back({root});
  std::optional<Error> first;
  auto note = [&first](Error e) {
    if (!first) first = std::move(e);
  };
  while (!stack.empty()) {
    if (stack.back().listed) {
      const std::string path = std::move(stack.back().path);
      stack.pop_back();
      if (::rmdir(path.c_str()) != 0 && errno != ENOENT) note(OsError("remove", path, errno));
      continue;
    }
    stack.back().listed = true;
    const std::string dir_path = stack.back().path;
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) {
      note(OsError("open", dir_path, errno));
      continue;
    }
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = JoinPath(dir_path, name);
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) note(OsError("remove", path, errno));
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        stack.push_back({std::move(path)});
      } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        note(OsError("remove", path, errno));
      }
    }
    ::closedir(dir);
  }
  if (first) return *first;
  return OkStatus();
}

// Copies everything from `in` to `out` from their current positions: in the kernel where it
// can (no trip through this process's memory), else through a buffer.
Status CopyBytes(int in, const std::string& from, int out, const std::string& to) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return OkStatus();
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Older kernels, and pairs of file systems they cannot copy between, refuse before
    // copying anything: the offsets are still where the copy stands.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != ENOTSUP) {
      return OsError("copy", from + " " + to, errno);
    }
    break;
  }
  auto buffer = std::make_unique<char[]>(size_t{1} << 20);
  for (;;) {
    ssize_t got = ::read(in, buffer.get(), size_t{1} << 20);
    if (got < 0) {
      if (errno == EINTR) continue;
      return OsError("read", from, errno);
    }
    if (got == 0) return OkStatus();
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer.get() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return OsError("write", to, errno);
      }
      if (put == 0) return OsError("write", to, EIO);
      done += put;
    }
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadFile>> OpenRead(const std::string& path) override {
    GLV_TRY(ValidPath("open", path));
    const int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC | kUnblocked);
    if (fd < 0) return OpenError("open", path, errno);
    GLV_TRY(RequireRegular(fd, "open", path));
    return std::unique_ptr<ReadFile>(new PosixReadFile(fd, path));
  }

  Result<std::unique_ptr<WriteFile>> OpenWrite(const std::string& path, CreateMode mode,
                                               uint32_t permission) override {
    GLV_TRY(ValidPath("open", path));
    // O_EXCL together with O_CREAT fails on any existing name, a dangling link included, and
    // never follows a link.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | kUnblocked;
    flags |= mode == CreateMode::kTruncate ? O_TRUNC : (O_EXCL | O_NOFOLLOW);
    if (mode == CreateMode::kReplace) {
      // unlink() removes a link itself, never its target. Whatever appears at the path
      // between the unlink and the exclusive open makes the open fail: refused, not followed.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsError("open", path, errno);
    }
    const int fd = OpenRetrying(path, flags, static_cast<mode_t>(permission));
    if (fd < 0) return OpenError("open", path, errno);
    GLV_TRY(RequireRegular(fd, "open", path));
    return std::unique_ptr<WriteFile>(new PosixWriteFile(fd, path));
  }

  Result<std::unique_ptr<WriteFile>> OpenWriteFrom(const std::string& path,
                                                   int64_t length) override {
    GLV_TRY(ValidPath("open", path));
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OsError("open", path, errno);
    auto file = std::unique_ptr<WriteFile>(new PosixWriteFile(fd, path));
    struct stat st;
    if (::fstat(fd, &st) != 0) return OsError("open", path, errno);
    if (!S_ISREG(st.st_mode)) return OsError("open", path, EINVAL);
    if (st.st_size < length) return OsError("open", path, EINVAL);
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return OsError("open", path, errno);
    if (::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) return OsError("open", path, errno);
    return file;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    GLV_TRY(ValidPath("rename", from));
    GLV_TRY(ValidPath("rename", to));
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return OsError("rename", from + " " + to, errno);
    }
    return OkStatus();
  }

  Status RenameDurably(const std::string& from, const std::string& to) override {
    GLV_TRY(Rename(from, to));
    // The rename lives in the directory's entries: flushing the directory makes it durable.
    return SyncDirectory(DirName(to));
  }

  // Linux flushes a file's data through any descriptor of it, a read-only one included.
  Status SyncFile(const std::string& path) override {
    GLV_TRY(ValidPath("sync", path));
    const int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC | kUnblocked);
    if (fd < 0) return OpenError("sync", path, errno);
    GLV_TRY(RequireRegular(fd, "sync", path));
    return SyncAndClose(fd, path);
  }

  // A new name is an entry of its directory, and POSIX makes it durable only when the
  // directory itself is flushed: flushing the file does not.
  Status SyncDirectory(const std::string& path) override {
    GLV_TRY(ValidPath("sync", path));
    return SyncOpened(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }

  Result<bool> Link(const std::string& existing, const std::string& name) override {
    GLV_TRY(ValidPath("link", existing));
    GLV_TRY(ValidPath("link", name));
    // Without AT_SYMLINK_FOLLOW a link gets the second name itself, as a rename moves it.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) == 0) return true;
    const int err = errno;
    // EPERM is what FAT and exFAT answer (and a system that refuses links to other users'
    // files); EXDEV another mount; EMLINK the file's limit of names.
    if (err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP) {
      return false;
    }
    return OsError("link", existing + " " + name, err);
  }

  Status Copy(const std::string& from, const std::string& to) override {
    GLV_TRY(ValidPath("copy", from));
    GLV_TRY(ValidPath("copy", to));
    const int in = OpenRetrying(from, O_RDONLY | O_CLOEXEC | kUnblocked);
    if (in < 0) return OpenError("open", from, errno);
    GLV_TRY(RequireRegular(in, "open", from));
    struct stat st;
    if (::fstat(in, &st) != 0) {
      const int err = errno;
      ::close(in);
      return OsError("stat", from, err);
    }
    // Owner-only until the bytes are in: the copy's own permission comes last, past the umask.
    int out;
    do {
      out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (out < 0 && errno == EINTR);
    if (out < 0) {
      const int err = errno;
      ::close(in);
      return OsError("open", to, err);
    }
    Status copied = CopyBytes(in, from, out, to);
    // FAT and exFAT keep no permissions of their own (the mount decides them) and may refuse
    // the change: the copy has what the file system gives every file there.
    if (copied.ok() && ::fchmod(out, st.st_mode & 07777) != 0 && errno != EPERM &&
        errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
      copied = OsError("chmod", to, errno);
    }
    if (copied.ok() && ::fsync(out) != 0) copied = OsError("sync", to, errno);
    if (::close(out) != 0 && errno != EINTR && copied.ok()) copied = OsError("close", to, errno);
    ::close(in);
    if (!copied.ok()) ::unlink(to.c_str());
    return copied;
  }

  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    GLV_TRY(ValidPath("lstat", a));
    GLV_TRY(ValidPath("lstat", b));
    struct stat sa, sb;
    if (::lstat(a.c_str(), &sa) != 0) return OsError("lstat", a, errno);
    if (::lstat(b.c_str(), &sb) != 0) return OsError("lstat", b, errno);
    return sa.st_nlink > 1 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  Status Remove(const std::string& path) override {
    GLV_TRY(ValidPath("remove", path));
    if (::unlink(path.c_str()) == 0) return OkStatus();
    int err = errno;
    if (err == EISDIR || err == EPERM) {
      if (::rmdir(path.c_str()) == 0) return OkStatus();
      if (errno != ENOTDIR) err = errno;
    }
    return OsError("remove", path, err);
  }

  Status RemoveAll(const std::string& path) override {
    GLV_TRY(ValidPath("remove", path));
    if (path.empty()) return OkStatus();
    return RemoveTree(path);
  }

  Status MakeDir(const std::string& path, uint32_t permission) override {
    GLV_TRY(ValidPath("mkdir", path));
    if (::mkdir(path.c_str(), static_cast<mode_t>(permission)) != 0) {
      return OsError("mkdir", path, errno);
    }
    return OkStatus();
  }

  // Iterative, and without copying the path per level, so that a name of any depth costs
  // time and memory in proportion to its length: find the deepest ancestor that exists, then
  // create the levels below it one by one. Each system call sees one prefix of the path,
  // ended in place with a NUL; a prefix past the system's length limit fails at once.
  Status MakeDirAll(const std::string& path, uint32_t permission) override {
    GLV_TRY(ValidPath("mkdir", path));
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return OkStatus();
      return OsError("mkdir", path, ENOTDIR);
    }
    // The ends of the path's elements, shortest prefix first; the root itself is no element.
    std::vector<size_t> ends;
    for (size_t i = 1; i < path.size(); ++i) {
      if (path[i] == '/' && path[i - 1] != '/') ends.push_back(i);
    }
    if (path.size() > 1 && path.back() != '/') ends.push_back(path.size());
    std::string buffer = path;
    auto prefix = [&buffer](size_t end) -> const char* {
      buffer[end] = '\0';
      return buffer.c_str();
    };
    auto restore = [&buffer, &path](size_t end) {
      if (end < path.size()) buffer[end] = path[end];
    };
    // `made` counts the leading elements that exist already.
    size_t made = ends.empty() ? 0 : ends.size() - 1;
    while (made > 0) {
      const size_t end = ends[made - 1];
      const int rc = ::stat(prefix(end), &st);
      restore(end);
      if (rc == 0) {
        if (!S_ISDIR(st.st_mode)) return OsError("mkdir", path.substr(0, end), ENOTDIR);
        break;
      }
      --made;
    }
    for (size_t k = made; k < ends.size(); ++k) {
      const size_t end = ends[k];
      const int rc = ::mkdir(prefix(end), static_cast<mode_t>(permission));
      const int err = errno;
      // Another process may have made it in the meantime; only a directory will do.
      const bool is_dir = rc != 0 && ::lstat(buffer.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      restore(end);
      if (rc != 0 && !is_dir) return OsError("mkdir", path.substr(0, end), err);
    }
    return OkStatus();
  }

  Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                  uint32_t permission) override {
    GLV_TRY(ValidPath("mkdir", parent + prefix));
    std::random_device seed;
    std::mt19937 rng(seed());
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::string path = JoinPath(parent, prefix + std::to_string(rng()));
      if (::mkdir(path.c_str(), static_cast<mode_t>(permission)) == 0) return path;
      if (errno != EEXIST) return OsError("mkdir", path, errno);
    }
    return OsError("mkdir", JoinPath(parent, prefix + "*"), EEXIST);
  }

  Result<bool> Exists(const std::string& path, Follow follow) override {
    GLV_TRY(ValidPath("stat", path));
    struct stat st;
    int rc = follow == Follow::kLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc == 0) return true;
    if (errno == ENOENT) return false;
    return OsError(follow == Follow::kLinks ? "stat" : "lstat", path, errno);
  }

  Result<std::string> Absolute(const std::string& path) override {
    GLV_TRY(ValidPath("abs", path));
    if (!path.empty() && path.front() == '/') return CleanPath(path);
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return OsError("getwd", ".", errno);
    return JoinPath(buffer, path);
  }

  Result<std::string> Resolve(const std::string& path) override {
    GLV_TRY(ValidPath("resolve", path));
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return OsError("resolve", path, errno);
    std::string out = resolved;
    std::free(resolved);
    return out;
  }

  Result<std::string> ExecutablePath() override {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0) return OsError("readlink", "/proc/self/exe", errno);
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  static Status SyncOpened(const std::string& path, int flags) {
    const int fd = OpenRetrying(path, flags | kUnblocked);
    if (fd < 0) return OsError("sync", path, errno);
    return SyncAndClose(fd, path);
  }
  static Status SyncAndClose(int fd, const std::string& path) {
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return OsError("sync", path, err);
    return OkStatus();
  }
};

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> TryLockFile(const std::string& path) {
  GLV_TRY(ValidPath("lock", path));
  // flock() belongs to the open file description: close-on-exec keeps it out of started
  // programs, and a second open of the file, even in this process, is refused the lock.
  const int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | kUnblocked, 0600);
  if (fd < 0) return OpenError("lock", path, errno);
  GLV_TRY(RequireRegular(fd, "lock", path));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return OsError("lock", path, err);
  }
  return std::unique_ptr<FileLock>(new PosixFileLock(fd));
}

FileSystem& RealFileSystem() {
  static PosixFileSystem* fs = new PosixFileSystem();
  return *fs;
}

namespace posix {

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Error FileError(std::string_view op, const std::string& path, int err) {
  return OsError(op, path, err);
}
std::unique_ptr<ReadFile> ReadFileOver(int fd, std::string path) {
  return std::make_unique<PosixReadFile>(fd, std::move(path));
}
std::unique_ptr<WriteFile> WriteFileOver(int fd, std::string path) {
  return std::make_unique<PosixWriteFile>(fd, std::move(path));
}

}  // namespace posix

}  // namespace glv::platform
