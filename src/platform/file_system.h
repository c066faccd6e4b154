// The file system as the updater sees it. Commands take a FileSystem& so that tests can hand
// them a real one, or a wrapper that fails chosen operations. Paths are UTF-8 text; the
// backend converts them for the operating system. Errors carry the platform's own wording.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glv::platform {

// How long a file that another process holds (a scanner looking at a freshly written exe, an
// indexer, a second copy of the game) is waited for before the removal or rename counts as
// failed, where the system refuses to replace or remove a file in use.
inline constexpr std::chrono::seconds kBusyFileWait{2};

// A file opened for reading. Closing happens in the destructor; read-side close errors do
// not matter to any caller.
class ReadFile {
 public:
  virtual ~ReadFile() = default;
  // Reads up to `n` bytes into `buffer`; returns 0 at the end of the file.
  virtual Result<size_t> Read(char* buffer, size_t n) = 0;
  // Reads up to `n` bytes at `offset` without moving the read position; 0 at the end.
  virtual Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) = 0;
  // The size of the open file in bytes.
  virtual Result<int64_t> Size() = 0;
};

// A file opened for writing. Close() must be called and its error checked; the destructor
// only releases a file that was not closed (after an earlier failure), ignoring errors.
class WriteFile {
 public:
  virtual ~WriteFile() = default;
  // Writes all `n` bytes, or fails (a short write is an error).
  virtual Status Write(const char* data, size_t n) = 0;
  // Returns once everything written so far is on stable storage (it survives a power cut).
  virtual Status Sync() = 0;
  virtual Status Close() = 0;
};

enum class CreateMode {
  kTruncate,   // create the file if missing, else truncate it
  kExclusive,  // fail if anything (file, directory, link) exists at the path; never follows a link
  // For the files that the updater owns in its workspace: a file or link at the path is
  // removed (a link is never followed), then the file is created exclusively, so a link
  // planted there is replaced and never written through. A directory there is an error.
  kReplace,
};

enum class Follow { kLinks, kNoLinks };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the regular file at `path` (a link is followed) for reading; anything else there
  // is refused with NotRegularFile, without waiting on it.
  virtual Result<std::unique_ptr<ReadFile>> OpenRead(const std::string& path) = 0;
  // Opens `path` for writing. `permission` (e.g. 0600) applies when the file is created. What
  // is found at the path for kTruncate must be a regular file (NotRegularFile otherwise).
  virtual Result<std::unique_ptr<WriteFile>> OpenWrite(const std::string& path, CreateMode mode,
                                                       uint32_t permission) = 0;

  // Opens the existing regular file at `path` for writing, a link there never followed (it is
  // an error), keeps its first `length` bytes and cuts the rest, so that writes go on after
  // them. Fails if the file is shorter than `length`. For a file that the updater writes in
  // several runs, each one going on where the bytes proven good end.
  virtual Result<std::unique_ptr<WriteFile>> OpenWriteFrom(const std::string& path,
                                                           int64_t length) = 0;

  // Renames `from` onto `to`, replacing an existing file at `to`.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Rename, returning only once the rename itself is on stable storage: after a power cut
  // `to` names either its old file or the new one.
  virtual Status RenameDurably(const std::string& from, const std::string& to) = 0;
  // Flushes the file at `path`, written earlier through a handle that is closed now, to
  // stable storage, as WriteFile::Sync does for an open file: after a power cut it holds what
  // was written. A link is followed.
  virtual Status SyncFile(const std::string& path) = 0;
  // Makes the entries of the directory `path` (the names made, renamed or removed in it so
  // far) survive a power cut, at the latest once the next RenameDurably has returned: POSIX
  // systems need the directory flushed for that, which happens here; NTFS logs every change
  // of names in order, so that a durable rename carries all earlier ones with it.
  virtual Status SyncDirectory(const std::string& path) = 0;
  // Gives the file at `existing` the further name `name` (a hard link), in the same
  // directory tree of one file system; a link at `existing` gets the second name itself, never
  // its target. Fails if anything exists at `name`. Returns false, having made nothing, when
  // the file system cannot give this file another name: no hard links there (FAT32, exFAT),
  // `name` on another device, the file's limit of names reached, or, on Windows, a read-only
  // file (its attribute, shared by every name, would go with a replacement of any of them);
  // Copy is the way then. Like any new name, `name` survives a power cut once its directory
  // is synced (SyncDirectory).
  virtual Result<bool> Link(const std::string& existing, const std::string& name) = 0;
  // Creates `to` exclusively (as kExclusive does: nothing may exist there, a link is never
  // followed) as a copy of the bytes and the permission of the file at `from` (a link there is
  // followed; it must be a regular file), and returns once those bytes are on stable storage; the
  // name `to` survives a power cut once its directory is synced. After a failure `to` is removed
  // again, but a process that dies in the middle leaves a partial file.
  virtual Status Copy(const std::string& from, const std::string& to) = 0;
  // Whether `a` and `b` are two names of one file (hard links of each other), links at either
  // path not followed. False for a file with a single name, even when `a` and `b` are equal.
  virtual Result<bool> SameFile(const std::string& a, const std::string& b) = 0;
  // Removes one file (or one empty directory).
  virtual Status Remove(const std::string& path) = 0;
  // Removes `path` with everything below it; a missing path counts as removed.
  virtual Status RemoveAll(const std::string& path) = 0;

  // Creates one directory level; fails if anything exists at `path`.
  virtual Status MakeDir(const std::string& path, uint32_t permission) = 0;
  // Creates `path` and every missing parent; an existing directory is no error.
  virtual Status MakeDirAll(const std::string& path, uint32_t permission) = 0;
  // Creates a new directory in `parent` named `prefix` followed by random decimal digits,
  // retrying on a name that exists. Returns its path.
  virtual Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                          uint32_t permission) = 0;

  // Whether anything exists at `path`: false only when the path is absent; any other
  // failure of the look-up (access denied, a file used as a directory...) is an error.
  virtual Result<bool> Exists(const std::string& path, Follow follow) = 0;

  // `path` made absolute against the current directory and cleaned lexically.
  virtual Result<std::string> Absolute(const std::string& path) = 0;
  // `path` made absolute with every symbolic link resolved and every component spelled as
  // the file system stores it. The path must exist.
  virtual Result<std::string> Resolve(const std::string& path) = 0;
  // The path of the running executable.
  virtual Result<std::string> ExecutablePath() = 0;
};

// The operating system's file system. Lives for the whole process.
FileSystem& RealFileSystem();

// The refusal of a path that names something other than a regular file (a directory, a FIFO,
// a device, a socket) where a file's bytes are read or written: "<op> <path>: not a regular
// file". Every file that the updater and the game's library open by name is such a file, and
// anything else there was planted: a FIFO would block the opening process for good, a device
// could have effects of its own. Both backends refuse with this one message.
Error NotRegularFile(std::string_view op, const std::string& path);

// An exclusive lock on a file of the operating system's, held until the object is destroyed.
// The system releases it when the process ends, however it ends, so a killed holder never
// leaves it taken.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Takes the exclusive lock on `path` without waiting, creating the file (empty, 0600) when it
// is missing; a link at `path` is never followed, and anything but a regular file there is
// refused with NotRegularFile. Null when another open of the file, in this
// process or another, holds the lock. The lock is never inherited by a program that this
// process starts. The file is left in place when the lock is released: removing it would let
// two runs lock two different files of the same name.
Result<std::unique_ptr<FileLock>> TryLockFile(const std::string& path);

// Reads a whole file into memory.
Result<std::string> ReadWholeFile(FileSystem& fs, const std::string& path);

// Makes `to` a whole second file with the content of `from`: a hard link (Link), or where the
// file system has none for it, a copy on stable storage (Copy). Either way the name `to` is
// durable only once its directory is synced.
Status LinkOrCopy(FileSystem& fs, const std::string& from, const std::string& to);

// Whether the files at `a` and `b` hold the same bytes: at once when they are two names of
// one file, else read side by side, a chunk at a time. A file that cannot be opened or read is
// the error.
Result<bool> SameContent(FileSystem& fs, const std::string& a, const std::string& b);
// Whether the two open files hold the same bytes, read side by side from their starts.
Result<bool> SameContent(ReadFile& a, ReadFile& b);

// Copies the rest of `from` into `to` through a fixed buffer; returns the first read or write
// error. Neither file is flushed or closed.
Status CopyAll(ReadFile& from, WriteFile& to);

}  // namespace glv::platform
