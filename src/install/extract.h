// Safe extraction of the package archive into a directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/zip_reader.h"
#include "platform/file_system.h"

namespace glv::install {

inline constexpr std::string_view kUnsafeArchivePath = "unsafe archive path";
inline constexpr std::string_view kArchiveSymlink = "archive symlinks are not supported";
inline constexpr std::string_view kUnsupportedArchiveEntry = "unsupported archive entry";
inline constexpr std::string_view kPackageTooLarge = "expanded package is too large";

// The most that the declared sizes of a package's entries may add up to.
inline constexpr uint64_t kMaxExpandedSize = uint64_t{1} << 32;

// The rules every entry must pass before it is written, judged in central directory order
// with a running total of the declared sizes. extract stops at the first refusal; a package
// check goes on judging, so the total counts every entry, refused ones included, and once
// it has passed kMaxExpandedSize every later entry that declares any byte is refused too.
class EntryRules {
 public:
  // Judges the next entry: its names (the Windows rules of archive_names), then its kind,
  // then the running total. Returns the message of the first rule it breaks
  // (kUnsafeArchivePath, kArchiveSymlink, kUnsupportedArchiveEntry or kPackageTooLarge).
  Status Judge(const ZipEntry& entry);

 private:
  uint64_t total_ = 0;  // never above kMaxExpandedSize
};

// Extracts every entry of the zip file `archive` into `destination`, in central directory
// order, checking each entry just before it is written: names that could leave the
// destination, links, special files and a declared total over kMaxExpandedSize are refused
// with the messages above. The destination and missing parents are made as the first entry
// needs them, so an archive without entries creates nothing. Returns the first error; what
// was written before it stays. Archive, stream and file system errors pass through unchanged.
// Nothing is flushed to stable storage: a caller that relies on some of the files after a
// power cut flushes those itself.
Status extract(platform::FileSystem& fs, const std::string& archive,
               const std::string& destination);

// The same from an archive that is already open, so that what is extracted is exactly what
// the caller checked through that same open file. The file is read with ReadAt only, so its
// read position does not matter; `archive_name` names it in errors.
Status extract(platform::FileSystem& fs, std::unique_ptr<platform::ReadFile> archive,
               const std::string& archive_name, const std::string& destination);

}  // namespace glv::install
