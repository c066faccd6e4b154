// The package check: extract's rules and content checks, without writing anything, going on
// past each refusal so that a publisher sees every problem at once.
#include "install/package_check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "base/text.h"
#include "install/archive_names.h"
#include "install/extract.h"
#include "install/prepare.h"
#include "install/zip_reader.h"

namespace glv::install {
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

// What the entries before make of the destination, by path as Windows compares names: a
// file, or a directory made explicitly or as a parent. Only A-Z are folded, which covers the
// names a game build holds; Windows folds other letters as well.
class Paths {
 public:
  // The refusal extract's file system would give this entry, if any; else records what it
  // makes. `path` is the clean name without a leading separator.
  Status Place(std::string_view path, bool is_file) {
    const std::string folded = Fold(path);
    for (size_t sep = folded.find('\\'); sep != std::string::npos;
         sep = folded.find('\\', sep + 1)) {
      const auto [it, made] = made_.emplace(folded.substr(0, sep), false);
      if (!made && it->second) return Error(std::string(kFileInTheWay));
    }
    const auto [it, made] = made_.emplace(folded, is_file);
    if (!made && (is_file || it->second)) return Error(std::string(kSameName));
    return OkStatus();
  }

 private:
  static std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  std::map<std::string, bool, std::less<>> made_;  // path -> is a file
};

}  // namespace

Result<std::vector<Refusal>> CheckPackage(platform::FileSystem& fs, const std::string& path) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ZipReader> reader, ZipReader::Open(fs, path));
  std::vector<Refusal> refusals;
  std::set<std::string, std::less<>> files;  // clean names of the file entries
  Paths paths;
  auto buffer = std::make_unique<char[]>(kReadBufferSize);
  EntryRules rules;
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
    if (judged.ok()) judged = paths.Place(clean, is_file);
    if (judged.ok() && is_file) judged = ReadToEnd(*reader, i, buffer.get());
    if (!judged.ok()) refusals.push_back({entry.name, judged.error().message()});
  }
  // prepare takes each game file from the root of what was extracted, by its exact name
  // (a case-sensitive file system finds no other spelling).
  for (std::string_view game_file : kGameFiles) {
    if (!files.contains(game_file)) {
      refusals.push_back({std::string(game_file), std::string(kMissingGameFile)});
    }
  }
  return refusals;
}

std::string FormatRefusals(const std::vector<Refusal>& refusals) {
  std::string out;
  for (const Refusal& r : refusals) out += Quote(r.name) + ": " + r.message + "\n";
  return out;
}

}  // namespace glv::install
