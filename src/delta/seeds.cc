// The digest table of the chunks wanted, and the scan of one seed against it.
#include "delta/seeds.h"

#include <cstring>

#include "delta/sha256.h"

namespace glv::delta {

size_t ChunkFinder::SumHash::operator()(const Sha256Sum& s) const {
  // A digest's bytes are uniform already: its first eight are as good a hash as any.
  size_t h;
  std::memcpy(&h, s.data(), sizeof h);
  return h;
}

ChunkFinder::ChunkFinder(const ChunkIndex& index)
    : index_(index), same_(index.chunks.size(), -1), found_(index.chunks.size()) {
  by_sum_.reserve(index.chunks.size());
  // From the last chunk back, so that each chain runs in package order.
  for (size_t i = index.chunks.size(); i-- > 0;) {
    auto [it, added] = by_sum_.try_emplace(index.chunks[i].sum, static_cast<uint32_t>(i));
    if (!added) {
      same_[i] = static_cast<int32_t>(it->second);
      it->second = static_cast<uint32_t>(i);
    }
  }
}

void ChunkFinder::SkipBefore(size_t first) { first_ = first; }

Status ChunkFinder::Scan(platform::ReadFile& file, int seed) {
  return ForEachChunk(file, [&](int64_t offset, const uint8_t* data, size_t n) -> Status {
    auto it = by_sum_.find(Sha256Of(data, n));
    if (it == by_sum_.end()) return OkStatus();
    for (int32_t i = static_cast<int32_t>(it->second); i >= 0; i = same_[i]) {
      // A digest names its length too, so the span is the whole chunk.
      if (static_cast<size_t>(i) >= first_ && !found_[i]) found_[i] = SeedSpan{seed, offset};
    }
    return OkStatus();
  });
}

int64_t ChunkFinder::MissingBytes() const {
  int64_t missing = 0;
  for (size_t i = first_; i < found_.size(); ++i) {
    if (!found_[i]) missing += index_.chunks[i].length;
  }
  return missing;
}

}  // namespace glv::delta
