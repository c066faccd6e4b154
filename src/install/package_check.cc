// The package check: extract's rules and content checks, without writing anything, going on
// past each refusal so that a publisher sees every problem at once.
#include "install/package_check.h"

#include <algorithm>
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

}  // namespace

Result<std::vector<Refusal>> CheckPackage(platform::FileSystem& fs, const std::string& path) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<ZipReader> reader, ZipReader::Open(fs, path));
  std::vector<Refusal> refusals;
  std::set<std::string, std::less<>> files;  // clean names of the file entries
  auto buffer = std::make_unique<char[]>(kReadBufferSize);
  EntryRules rules;
  const auto& entries = reader->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    Status judged = rules.Judge(entry);
    if (judged.ok() && entry.kind == EntryKind::kFile) {
      std::string clean = CleanName(SlashName(entry.name));
      // A name with one leading separator lands at the destination's root all the same.
      if (clean.starts_with('\\')) clean.erase(0, 1);
      files.insert(std::move(clean));
      judged = ReadToEnd(*reader, i, buffer.get());
    }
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
