// publisher/ (glv_publisher): the system as the publisher's tool alone uses it.
//
// What the publisher's tool needs of the platform beyond FileSystem: a game build listed and
// read back exactly as it was listed, the private key file that only its owner may read, the
// package written with its headers patched in place, and the system's secure random bytes.
// Kept out of glv_platform, so that glenvarrow_host.dll links none of it (nor the system
// libraries behind it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::publisher {

enum class EntryKind {
  kFile,
  kDirectory,
  kLink,   // a symbolic link; on Windows also a junction
  kOther,  // a pipe, socket or device; on Windows any other reparse point
};

// What a look-up that follows no link finds at a path.
struct EntryInfo {
  EntryKind kind = EntryKind::kOther;
  uint64_t size = 0;
  // The permission bits (mode & 0777). Windows has none: there a read-only file is 0444 and
  // any other 0644.
  uint32_t permission = 0;
  // Which file it is while it exists: the device and inode on POSIX, the volume's serial
  // number and the file index on Windows. Another name of the same file (a hard link) gives
  // the same pair.
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct TreeEntry {
  std::string name;  // relative to the listed directory, elements joined with "/"
  std::string path;  // where it is, the listed directory's path joined with the name
  EntryInfo info;
};

// Every entry below `dir` (not `dir` itself), in no particular order. Directories are walked;
// a link is listed as a link and never followed. Fails with the file system's error, or for a
// Windows name that is not valid UTF-16 (it would have no UTF-8 form).
[[nodiscard]] Result<std::vector<TreeEntry>> ListTree(const std::string& dir);

struct OpenedEntry {
  EntryInfo info;                            // of what is open, or of the link found
  std::unique_ptr<platform::ReadFile> file;  // set for a kFile only
};

// Opens what is at `path` for reading, without following a link at its end (a link is
// reported as kLink and not opened) and without blocking on a pipe or device put there. Links
// higher up the path are followed. Fails with the file system's error.
[[nodiscard]] Result<OpenedEntry> OpenNoFollow(const std::string& path);

// Creates the file `path`, which must not exist (a link there is refused, not followed), so
// that the current user alone may read or write it: permission 0600 on POSIX; on Windows an
// access list that grants the current user full access and nobody else anything, protected
// from what the directory passes on to new files.
[[nodiscard]] Result<std::unique_ptr<platform::WriteFile>> CreatePrivateFile(
    const std::string& path);

// A file written front to back, whose earlier bytes may be written over in place.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all `n` bytes at the end of what was appended so far.
  virtual Status Append(const char* data, size_t n) = 0;
  // Writes all `n` bytes at `offset`, which with them must lie within what was appended.
  virtual Status WriteAt(uint64_t offset, const char* data, size_t n) = 0;
  virtual Status Close() = 0;
};

// Creates `path`, or truncates the file there, for an OutputFile.
[[nodiscard]] Result<std::unique_ptr<OutputFile>> CreateOutputFile(const std::string& path);

// `n` bytes from the operating system's cryptographically secure random generator.
[[nodiscard]] Result<std::string> SecureRandom(size_t n);

}  // namespace glv::publisher
