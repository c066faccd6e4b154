// The gear table and the two masks of the chunker. Both are fixed for all time: a change moves
// every cut point and makes every published index useless, so the index format's version would
// have to change with them.
#include "delta/fastcdc.h"

#include <array>

namespace glv::delta {
namespace {

// splitmix64 from a fixed seed: 256 well-mixed 64-bit values, computed at compile time, so
// that the table is the same in every build and needs no listing of its own.
constexpr std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x676c762d63646331;  // "glv-cdc1"
  for (uint64_t& entry : table) {
    state += 0x9e3779b97f4a7c15;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    entry = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<uint64_t, 256> kGear = MakeGear();

// Each byte shifts the hash left by one, so the top bits mix the last 64 bytes: the masks take
// the top 18 bits before the average size (a cut one time in 2^18) and the top 14 after it (one
// in 2^14), two bits either side of the average's 16.
constexpr uint64_t kMaskStrict = ~uint64_t{0} << (64 - 18);
constexpr uint64_t kMaskLoose = ~uint64_t{0} << (64 - 14);

}  // namespace

size_t NextChunk(const uint8_t* data, size_t n) {
  if (n <= kMinChunk) return n;
  if (n > kMaxChunk) n = kMaxChunk;
  const size_t normal = n < kAverageChunk ? n : kAverageChunk;
  uint64_t hash = 0;
  size_t i = kMinChunk;
  for (; i < normal; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & kMaskStrict) == 0) return i + 1;
  }
  for (; i < n; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & kMaskLoose) == 0) return i + 1;
  }
  return n;
}

}  // namespace glv::delta
