// The package check: extract's rules and content checks, without writing anything, going on
// past each refusal so that a publisher sees every problem at once.
#include "package/package_check.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/case_fold.h"
#include "base/text.h"
#include "package/archive_names.h"
#include "package/extract.h"
#include "package/zip_reader.h"
#include "records/transaction.h"

namespace glv::package {
namespace {

constexpr size_t kReadBufferSize = 256 * 1024;

// Reads the entry as extract copies it: at most the declared size + 1 bytes, which takes an
// honest stream to its end, where it checks the length and the CRC-32.
Status ReadToEnd(ZipReader& reader, size_t index, char* buffer) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<EntryStream> stream, reader.OpenEntry(index));
  uint64_t limit = reader.entries()[index].size + 1;
  while (limit > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(limit, kReadBufferSize));
    GLV_ASSIGN_OR_RETURN(size_t got, stream->Read(buffer, want));
    if (got == 0) break;
    limit -= got;
  }
  return OkStatus();
}

// Why an entry that passed, with this clean name, is never installed; empty for a game file.
std::string NotInstalledReason(std::string_view clean, bool is_file) {
  const size_t slash = clean.rfind('\\');
  const std::string_view base = slash == std::string_view::npos ? clean : clean.substr(slash + 1);
  const std::string folded = FoldCase(base);
  for (std::string_view game_file : records::kGameFiles) {
    if (folded != FoldCase(game_file)) continue;
    if (is_file && slash == std::string_view::npos) {
      return base == game_file ? "" : std::string(kMisspeltGameFile) + Quote(game_file);
    }
    if (slash != std::string_view::npos) return std::string(kNotAtTheRoot);
  }
  return std::string(kNotAGameFile);
}

}  // namespace

Result<PackageCheck> CheckPackage(platform::FileSystem& fs, const std::string& path) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ZipReader> reader, ZipReader::Open(fs, path));
  PackageCheck check;
  std::set<std::string, std::less<>> files;  // clean names of the file entries
  auto buffer = std::make_unique<char[]>(kReadBufferSize);
  EntryRules rules(NameRoom(kAssumedStagingUnits));
  const auto& entries = reader->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    Status judged = rules.Judge(entry);
    const bool is_file = entry.kind == EntryKind::kFile;
    std::string clean = CleanName(SlashName(entry.name));
    // A name with one leading separator lands at the destination's root all the same.
    if (clean.starts_with('\\')) clean.erase(0, 1);
    // A game file refused for any other reason than its name is there all the same: its own
    // refusal says what is wrong with it.
    if (is_file && (judged.ok() || judged.error().message() != kUnsafeArchivePath)) {
      files.insert(clean);
    }
    if (judged.ok() && is_file) judged = ReadToEnd(*reader, i, buffer.get());
    if (!judged.ok()) {
      check.refusals.push_back({entry.name, judged.error().message()});
    } else if (std::string reason = NotInstalledReason(clean, is_file); !reason.empty()) {
      check.not_installed.push_back({entry.name, std::move(reason)});
    }
  }
  // prepare takes each game file from the root of what was extracted, by its exact name
  // (a case-sensitive file system finds no other spelling).
  for (std::string_view game_file : records::kGameFiles) {
    if (!files.contains(game_file)) {
      check.refusals.push_back({std::string(game_file), std::string(kMissingGameFile)});
    }
  }
  return check;
}

std::string FormatFindings(const std::vector<Finding>& findings, std::string_view prefix) {
  std::string out;
  for (const Finding& f : findings) {
    out += prefix;
    out += Quote(f.name) + ": " + f.message + "\n";
  }
  return out;
}

}  // namespace glv::package
