// The pack's bytes, generated piece by piece.
#include "support/synthetic_pack.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "support/temp_dir.h"

namespace glv::testing {
namespace {

// Keeps a pack as a list of seeds and sizes and generates its bytes only when they are asked for.
// Make draws the list, Next derives a changed copy of it, and Emit turns either into bytes for
// both Bytes and WriteTo, so the two give the same content. The same seed and arguments draw the
// same list again, since the random choices come from a generator seeded by the caller.
constexpr uint64_t kPatchBytes = 4096;
constexpr size_t kPiece = 1 << 20;

// Fills `n` bytes from position `at` of the random stream `seed`: splitmix64 of the word index,
// so any part of an asset is generated without the parts before it.
void Fill(uint64_t seed, uint64_t at, char* out, size_t n) {
  for (size_t i = 0; i < n;) {
    const uint64_t word = (at + i) / 8;
    uint64_t z = seed * 0x9e3779b97f4a7c15ULL + word + 1;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // A range may begin inside a word. With at 5 and n 10, the first turn copies the last 3 bytes
    // of word 0 and the second the first 7 of word 1.
    const size_t skip = (at + i) % 8;
    const size_t take = std::min<size_t>(8 - skip, n - i);
    std::memcpy(out + i, reinterpret_cast<const char*>(&z) + skip, take);
    i += take;
  }
}

}  // namespace

SyntheticPack SyntheticPack::Make(uint64_t seed, size_t count, size_t mean_size) {
  std::mt19937_64 rng(seed);
  SyntheticPack pack;
  for (size_t i = 0; i < count; ++i) {
    // For a mean of 1000 this is 250 plus 0 to 1500, so 250 to 1750.
    const uint64_t size = mean_size / 4 + rng() % (mean_size * 3 / 2 + 1);
    pack.assets_.push_back({rng(), size, {}});
  }
  return pack;
}

SyntheticPack SyntheticPack::Next(uint64_t seed, double percent) const {
  std::mt19937_64 rng(seed);
  SyntheticPack next = *this;
  // Each step touches at least one asset: 2 percent of 300 gives 6, while 2 percent of 10 is cut
  // to 0 and raised to 1.
  const size_t n = std::max<size_t>(1, static_cast<size_t>(assets_.size() * percent / 100));
  auto pick = [&] { return static_cast<size_t>(rng() % next.assets_.size()); };
  int64_t changed = 0;
  for (size_t k = 0; k < n; ++k) {  // replaced
    Asset& a = next.assets_[pick()];
    a = {rng(), a.size / 2 + rng() % (a.size + 1), {}};
    changed += static_cast<int64_t>(a.size);
  }
  for (size_t k = 0; k < n; ++k) {  // inserted
    const uint64_t size = assets_[k % assets_.size()].size;
    next.assets_.insert(next.assets_.begin() + static_cast<std::ptrdiff_t>(pick()),
                        Asset{rng(), size, {}});
    changed += static_cast<int64_t>(size);
  }
  for (size_t k = 0; k < n; ++k) {  // deleted
    next.assets_.erase(next.assets_.begin() + static_cast<std::ptrdiff_t>(pick()));
  }
  for (size_t k = 0; k < n; ++k) {  // edited in place
    Asset& a = next.assets_[pick()];
    // The size test keeps the divisor below above zero and the whole patch inside the asset.
    for (int p = 0; p < 2 && a.size > kPatchBytes; ++p) {
      a.patches.push_back({rng() % (a.size - kPatchBytes), rng()});
      changed += kPatchBytes;
    }
  }
  next.changed_ = changed + static_cast<int64_t>(8 + 8 * next.assets_.size());
  return next;
}

int64_t SyntheticPack::size() const {
  int64_t total = static_cast<int64_t>(8 + 8 * assets_.size());
  for (const Asset& a : assets_) total += static_cast<int64_t>(a.size);
  return total;
}

template <typename Out>
void SyntheticPack::Emit(Out&& out) const {
  std::string toc;
  auto put64 = [&toc](uint64_t v) {
    for (int i = 0; i < 8; ++i) toc += static_cast<char>(v >> (8 * i));
  };
  put64(assets_.size());
  for (const Asset& a : assets_) put64(a.size);
  out(toc.data(), toc.size());
  std::vector<char> piece(kPiece);
  for (const Asset& a : assets_) {
    for (uint64_t at = 0; at < a.size; at += kPiece) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, a.size - at));
      Fill(a.seed, at, piece.data(), n);
      for (const Patch& p : a.patches) {
        // Only the part of the patch inside this piece is written. A patch at 1048000 puts 576
        // bytes at the end of the first piece; the second piece continues from byte 576 of the
        // patch's own stream with the other 3520.
        const uint64_t from = std::max(p.offset, at), to = std::min(p.offset + kPatchBytes, at + n);
        if (from < to) Fill(p.seed, from - p.offset, piece.data() + (from - at), to - from);
      }
      out(piece.data(), n);
    }
  }
}

std::string SyntheticPack::Bytes() const {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size()));
  Emit([&bytes](const char* data, size_t n) { bytes.append(data, n); });
  return bytes;
}

Status SyntheticPack::WriteTo(const std::string& path) const {
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  Emit([&out](const char* data, size_t n) { out.write(data, static_cast<std::streamsize>(n)); });
  // Closing flushes what is still buffered, so the one check below also catches a late write
  // error.
  out.close();
  if (!out) return Error("cannot write " + path);
  return OkStatus();
}

}  // namespace glv::testing
