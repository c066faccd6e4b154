// Entry-by-entry extraction: every check on an entry is made just before that entry is
// written, and files are created exclusively so that nothing already on disk (a file, a
// directory, a link planted by an earlier entry) is ever followed or overwritten.
#include "package/extract.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "base/case_fold.h"
#include "base/text.h"
#include "package/archive_names.h"
#include "package/zip_reader.h"
#include "platform/path.h"

namespace glv::package {
namespace {

constexpr uint32_t kDirectoryPermission = 0755;
constexpr size_t kCopyBufferSize = 256 * 1024;

// Copies at most `limit` bytes of `stream` into `out`. The limit is the declared size + 1:
// reading one byte past the size lets the stream reach its end, where it checks the length
// and the CRC-32, or report data longer than declared.
Status CopyBounded(EntryStream& stream, platform::WriteFile& out, uint64_t limit, char* buffer) {
  while (limit > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(limit, kCopyBufferSize));
    GLV_ASSIGN_OR_RETURN(size_t got, stream.Read(buffer, want));
    if (got == 0) break;
    GLV_TRY(out.Write(buffer, got));
    limit -= got;
  }
  return OkStatus();
}

}  // namespace

size_t NameRoom(size_t destination_units) {
  // "\\?\" before the destination, a separator after it.
  const size_t taken = 4 + destination_units + 1;
  return taken < kMaxPathUnits ? kMaxPathUnits - taken : 0;
}

Status EntryRules::Judge(const ZipEntry& entry) {
  const std::string slash_name = SlashName(entry.name);
  std::string clean_name = CleanName(slash_name);
  bool safe_name = IsSafeName(slash_name, clean_name);
  // A name with one leading separator lands at the destination's root all the same.
  if (clean_name.starts_with('\\')) clean_name.erase(0, 1);
  // Refused before any directory is made: a deeper path could not be created, and walking it
  // level by level would take time in proportion to its square. Each unit takes at least one
  // byte, so only a long name needs counting.
  if (safe_name && clean_name.size() > name_room_) {
    safe_name = Utf16Length(clean_name) <= name_room_;
  }
  // Written as a comparison with what is left, so no sum can wrap around.
  const bool too_large = entry.size > kMaxExpandedSize - total_;
  total_ = too_large ? kMaxExpandedSize : total_ + entry.size;
  if (!safe_name) return Error(std::string(kUnsafeArchivePath));
  if (entry.kind == EntryKind::kSymlink) return Error(std::string(kArchiveSymlink));
  if (entry.kind != EntryKind::kFile && entry.kind != EntryKind::kDirectory) {
    return Error(std::string(kUnsupportedArchiveEntry));
  }
  if (too_large) return Error(std::string(kPackageTooLarge));
  return Place(clean_name, entry.kind == EntryKind::kFile);
}

Status EntryRules::Place(std::string_view clean_name, bool is_file) {
  const std::string folded = FoldCase(clean_name);
  std::string_view rest = folded;
  size_t node = 0;
  for (;;) {
    const size_t end = std::min(rest.find('\\'), rest.size());
    const bool last = end == rest.size();
    auto [it, made] = children_.try_emplace({node, std::string(rest.substr(0, end))}, 0);
    if (made) {
      it->second = is_file_.size();
      is_file_.push_back(last && is_file);
    } else if (!last && is_file_[it->second]) {
      return Error(std::string(kFileInTheWay));
    } else if (last && (is_file || is_file_[it->second])) {
      return Error(std::string(kSameName));
    }
    if (last) return OkStatus();
    node = it->second;
    rest.remove_prefix(end + 1);
  }
}

Status extract(platform::FileSystem& fs, const std::string& archive,
               const std::string& destination) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> file, fs.OpenRead(archive));
  return extract(fs, std::move(file), archive, destination);
}

Status extract(platform::FileSystem& fs, std::unique_ptr<platform::ReadFile> archive,
               const std::string& archive_name, const std::string& destination,
               const FileHooks& hooks) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ZipReader> reader,
                       ZipReader::FromFile(std::move(archive), archive_name));
  std::unique_ptr<char[]> buffer;
  // The directories made or found so far: a package's files share a few folders, and a
  // look-up of the parent for every file would cost a system call per entry.
  std::unordered_set<std::string> made;
  auto make_dir = [&fs, &made](const std::string& dir) -> Status {
    if (made.contains(dir)) return OkStatus();
    GLV_TRY(fs.MakeDirAll(dir, kDirectoryPermission));
    made.insert(dir);
    return OkStatus();
  };
  EntryRules rules(NameRoom(Utf16Length(destination)));
  const auto& entries = reader->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    GLV_TRY(rules.Judge(entry));
    const std::string path =
        platform::JoinPath(destination, PlatformName(CleanName(SlashName(entry.name))));
    if (entry.kind == EntryKind::kDirectory) {
      GLV_TRY(make_dir(path));
      continue;
    }
    GLV_TRY(make_dir(platform::DirName(path)));
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<EntryStream> stream, reader->OpenEntry(i));
    GLV_ASSIGN_OR_RETURN(
        std::unique_ptr<platform::WriteFile> out,
        fs.OpenWrite(path, platform::CreateMode::kExclusive, (entry.permission & 0777) | 0600));
    if (hooks.opened) hooks.opened(path, out);
    if (!buffer) buffer.reset(new char[kCopyBufferSize]);
    // Nothing is flushed here: of all the files, only the few that install moves into the
    // game must survive a power cut, and prepare flushes those before its journal names them.
    Status copied = CopyBounded(*stream, *out, entry.size + 1, buffer.get());
    if (copied.ok() && hooks.written) hooks.written(path, out);
    Status closed = out ? out->Close() : OkStatus();
    stream.reset();
    GLV_TRY(copied);
    GLV_TRY(closed);
  }
  return OkStatus();
}

}  // namespace glv::package
