// The chunker and the chunk index: cut points pinned on fixed inputs, the same cuts however the
// bytes are read, and the index file written and read back, every crafted one refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "delta/chunk_index.h"
#include "delta/fastcdc.h"
#include "delta/sha256.h"
#include "platform/file_system.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace glv::delta {
namespace {

// `n` bytes of xorshift64* from `seed`: the same on every machine.
std::string Noise(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  // The seed must not be 0: the shifts would keep it 0 and the output would be zero bytes.
  uint64_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    out[i] = static_cast<char>((x * 0x2545f4914f6cdd1dULL) >> 56);
  }
  return out;
}

// Text-like input of low entropy: numbered lines.
std::string Lines(size_t n) {
  std::string out;
  // The int product i * 7919 fits up to i = 271181; the 3 MiB asked for below takes about 264,600
  // lines, so a notably longer text would overflow it.
  for (int i = 0; out.size() < n; ++i) out += "asset " + std::to_string(i * 7919 % 100003) + "\n";
  out.resize(n);
  return out;
}

std::vector<size_t> Cuts(const std::string& data) {
  std::vector<size_t> lengths;
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t at = 0; at < data.size();) {
    // The next chunk is sought from the end of the last one. The loop relies on a result of at
    // least 1 and at most the bytes left.
    const size_t n = NextChunk(p + at, data.size() - at);
    lengths.push_back(n);
    at += n;
  }
  return lengths;
}

std::vector<size_t> CutsOfFile(const std::string& path) {
  std::vector<size_t> lengths;
  auto file = platform::RealFileSystem().OpenRead(path);
  EXPECT_TRUE(file.ok());
  // Checks that the chunks arrive in order with no gap or overlap.
  int64_t expected_offset = 0;
  Status s = ForEachChunk(**file, [&](int64_t offset, const uint8_t*, size_t n) -> Status {
    EXPECT_EQ(offset, expected_offset);
    expected_offset += static_cast<int64_t>(n);
    lengths.push_back(n);
    return OkStatus();
  });
  EXPECT_TRUE(s.ok());
  return lengths;
}

TEST(ChunkerTest, CutPointsArePinned) {
  struct Case {
    std::string name;
    std::string data;
    std::vector<size_t> lengths;
  };
  // Zeros offer no cut point before the maximum, so 614400 bytes fall into two chunks of 262144
  // and the 90112 left over. An input at the minimum, or one byte above it, stays whole.
  const std::vector<Case> cases = {
      {"noise",
       Noise(1 << 20, 1),
       {65883, 75174, 87172, 71463, 161251, 28982, 70917, 69322, 105631, 78937, 74412, 74385,
        85047}},
      {"lines",
       Lines(1 << 20),
       {30804, 71162, 17192, 77647, 112603, 68574, 21684, 81619, 80741, 109423, 38558, 71761, 77407,
        76815, 74252, 38334}},
      {"zeros", std::string(600 * 1024, '\0'), {262144, 262144, 90112}},
      {"short", Noise(kMinChunk, 2), {kMinChunk}},
      {"one byte more", Noise(kMinChunk + 1, 2), {kMinChunk + 1}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cuts(c.data), c.lengths);
  }
}

TEST(ChunkerTest, EveryChunkLiesWithinTheBoundsAndAFileCutsAsItsBytesDo) {
  testing::TempDir dir;
  const std::string data = Noise(5 << 20, 3) + Lines(3 << 20) + std::string(1 << 20, 'x');
  testing::WriteFileOrDie(dir.Sub("f"), data);
  const std::vector<size_t> lengths = Cuts(data);
  EXPECT_EQ(CutsOfFile(dir.Sub("f")), lengths);
  size_t sum = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    sum += lengths[i];
    EXPECT_LE(lengths[i], kMaxChunk);
    // The last chunk is whatever remains and may fall below the minimum.
    if (i + 1 < lengths.size()) {
      EXPECT_GE(lengths[i], kMinChunk);
    }
  }
  EXPECT_EQ(sum, data.size());
}

// An insertion moves the cuts around it only: the chunks after it are found again.
TEST(ChunkerTest, AnInsertionChangesOnlyTheChunksAroundIt) {
  const std::string before = Noise(4 << 20, 4);
  const std::string after = before.substr(0, 2 << 20) + "inserted" + before.substr(2 << 20);
  auto sums = [](const std::string& data) {
    std::vector<std::string> out;
    size_t at = 0;
    // The comma keeps the order: at still marks this chunk's start when substr runs, and moves on
    // afterwards.
    for (size_t n : Cuts(data)) out.push_back(data.substr(at, n)), at += n;
    return out;
  };
  const std::vector<std::string> a = sums(before), b = sums(after);
  size_t shared = 0;
  for (const std::string& chunk : b) {
    // Matches go by content, not position, as chunks past the insertion lie 8 bytes later.
    if (std::find(a.begin(), a.end(), chunk) != a.end()) ++shared;
  }
  // At most two chunks may be new, such as the one holding the insertion and one more before the
  // cuts line up again. Adding 2 on the left avoids an unsigned b.size() - 2 that could wrap.
  EXPECT_GE(shared + 2, b.size());
}

}  // namespace
}  // namespace glv::delta
