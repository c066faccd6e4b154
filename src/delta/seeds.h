// Finding the chunks of a package in files already on disk (the seeds): the installed game's
// files, an earlier package, a part file. Each seed is chunked the way the package was and each
// of its chunks looked up by digest, so that a chunk that moved, in the package or between
// files, is still found.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "delta/chunk_index.h"
#include "platform/file_system.h"

namespace glv::delta {

// Where a chunk's bytes were seen: at `offset` of seed number `seed`.
struct SeedSpan {
  int seed = 0;
  int64_t offset = 0;
};

// The first place found for each chunk of `index`, which must outlive the finder.
class ChunkFinder {
 public:
  explicit ChunkFinder(const ChunkIndex& index);

  // Takes the chunks from `first` on as the ones to look for; those before are had already.
  void SkipBefore(size_t first);
  // Chunks the rest of `file`, read once, and notes where each chunk still wanted lies in it.
  // A read error ends the scan and is returned; what was noted until then stays noted.
  Status Scan(platform::ReadFile& file, int seed);

  // Where chunk `i` was found, if anywhere.
  const std::optional<SeedSpan>& found(size_t i) const { return found_[i]; }
  // The bytes of the chunks from `first` on that no seed holds.
  int64_t MissingBytes() const;

 private:
  struct SumHash {
    size_t operator()(const Sha256Sum& s) const;
  };
  const ChunkIndex& index_;
  size_t first_ = 0;
  // The first chunk of each digest; `same_` links further chunks of the same digest.
  std::unordered_map<Sha256Sum, uint32_t, SumHash> by_sum_;
  std::vector<int32_t> same_;
  std::vector<std::optional<SeedSpan>> found_;
};

}  // namespace glv::delta
