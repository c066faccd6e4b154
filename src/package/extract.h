// package/ (glv_package): the package's rules (reading the zip, entry names, extraction, the
// package check), shared by prepare and the publisher's tool.
//
// Safe extraction of the package archive into a directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "package/zip_reader.h"
#include "platform/file_system.h"

namespace glv::package {

inline constexpr std::string_view kUnsafeArchivePath = "unsafe archive path";
inline constexpr std::string_view kArchiveSymlink = "archive symlinks are not supported";
inline constexpr std::string_view kUnsupportedArchiveEntry = "unsupported archive entry";
inline constexpr std::string_view kPackageTooLarge = "expanded package is too large";
// An entry that Windows would create where an earlier entry already made a file, or made a
// directory where this one is a file (names compared as Windows compares them, FoldCase);
// and an entry below an earlier file entry. Each file system would refuse these with its own
// error, or, where letter case counts, not at all.
inline constexpr std::string_view kSameName = "an earlier entry has the same name";
inline constexpr std::string_view kFileInTheWay =
    "an earlier entry is a file where this entry needs a directory";

// The most that the declared sizes of a package's entries may add up to.
inline constexpr uint64_t kMaxExpandedSize = uint64_t{1} << 32;

// The longest path that Windows' file functions take, in UTF-16 code units, the "\\?\"
// prefix of a long path included.
inline constexpr size_t kMaxPathUnits = 32767;

// The UTF-16 units that an entry's clean name may take under a destination whose path takes
// `destination_units`, so that the entry's path, in the long form that Windows' file
// functions take, stays within kMaxPathUnits.
size_t NameRoom(size_t destination_units);

// The rules every entry must pass before it is written, judged in central directory order
// with a running total of the declared sizes and a record of the names made so far. extract
// stops at the first refusal; a package check goes on judging, so the total counts every
// entry, refused ones included, and once it has passed kMaxExpandedSize every later entry
// that declares any byte is refused too. Only entries that pass are recorded.
class EntryRules {
 public:
  // `name_room`: the most UTF-16 units an entry's clean name may take (NameRoom).
  explicit EntryRules(size_t name_room) : name_room_(name_room) {}

  // Judges the next entry: its names (the Windows rules of archive_names, and the length of
  // its path), then its kind, then the running total, then what the earlier entries made.
  // Returns the message of the first rule it breaks (kUnsafeArchivePath, kArchiveSymlink,
  // kUnsupportedArchiveEntry, kPackageTooLarge, kSameName or kFileInTheWay).
  Status Judge(const ZipEntry& entry);

 private:
  // Where an entry lands, by its folded clean name, element by element: node 0 is the
  // destination; each (parent node, folded element) has a node, which is a file or a
  // directory. A tree, so that a deep name costs its length and not its length squared.
  Status Place(std::string_view clean_name, bool is_file);

  uint64_t total_ = 0;  // never above kMaxExpandedSize
  size_t name_room_;
  std::map<std::pair<size_t, std::string>, size_t> children_;
  std::vector<bool> is_file_ = {false};  // by node
};

// Extracts every entry of the zip file `archive` into `destination`, in central directory
// order, checking each entry just before it is written (EntryRules): names that could leave
// the destination or that Windows cannot hold, links, special files, a declared total over
// kMaxExpandedSize and names that meet an earlier entry's are refused with the messages
// above, the same on every platform. The destination and missing parents are made as the first
// entry needs them, so an archive without entries creates nothing. Returns the first error; what
// was written before it stays. Archive, stream and file system errors pass through unchanged.
// Nothing is flushed to stable storage: a caller that relies on some of the files after a
// power cut flushes those itself.
Status extract(platform::FileSystem& fs, const std::string& archive,
               const std::string& destination);

// What a caller may do with each file that extract writes.
struct FileHooks {
  using Hook =
      std::function<void(const std::string& path, std::unique_ptr<platform::WriteFile>& file)>;
  // Right after the file at `path` is created, before anything is written to it: may put in
  // `file`'s place another file that writes through to it, which extract then uses instead.
  Hook opened;
  // Once the whole content is written and checked, before extract closes the file: a hook
  // that moves `file` away takes the file over, and closes it and answers for that close's
  // error. Not called for a file whose extraction failed.
  Hook written;
};

// The same from an archive that is already open, so that what is extracted is exactly what
// the caller checked through that same open file. The file is read with ReadAt only, so its
// read position does not matter; `archive_name` names it in errors.
Status extract(platform::FileSystem& fs, std::unique_ptr<platform::ReadFile> archive,
               const std::string& archive_name, const std::string& destination,
               const FileHooks& hooks = {});

}  // namespace glv::package
