// A game's pack file as the differential download meets it: a table of contents, then hundreds
// of assets of random content (compressed data looks random), and its next version with a few
// assets replaced, inserted, deleted and edited in place. Generated from seeds, so a pack of
// gigabytes is written without being held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace glv::testing {

class SyntheticPack {
 public:
  // `count` assets of sizes around `mean_size` (from a quarter to seven quarters of it).
  static SyntheticPack Make(uint64_t seed, size_t count, size_t mean_size);

  // The next version: of every hundred assets, `percent` replaced, `percent` new ones inserted,
  // `percent` deleted and `percent` edited (4 KiB overwritten at two places each).
  SyntheticPack Next(uint64_t seed, double percent) const;

  int64_t size() const;
  // The bytes of this version that the previous one did not have (replaced, inserted and
  // edited bytes, and the table of contents); 0 for a pack made by Make.
  int64_t changed_bytes() const { return changed_; }

  std::string Bytes() const;
  // Writes the pack to `path` through a fixed buffer.
  Status WriteTo(const std::string& path) const;

 private:
  struct Patch {
    uint64_t offset;
    uint64_t seed;
  };
  struct Asset {
    uint64_t seed;
    uint64_t size;
    std::vector<Patch> patches;  // 4 KiB each
  };
  template <typename Out>
  void Emit(Out&& out) const;

  std::vector<Asset> assets_;
  int64_t changed_ = 0;
};

}  // namespace glv::testing
