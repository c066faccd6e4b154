// The chunk index file: what the publisher writes reads back as the package it describes, and
// every index that does not describe exactly the signed package is refused.
#include "delta/chunk_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "delta/fastcdc.h"
#include "platform/file_system.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace glv::delta {
namespace {

// Builds 900 KiB of seeded pseudo-random bytes per test, cuts them into a ChunkIndex, encodes
// that, and checks what ParseIndex makes of the result. SetUp leaves the package, its index, the
// encoded index and the package digest in the fixture, so a test starts from an encoding known to
// be whole. One test parses it unchanged, one damages copies of it or asks for another signed size
// or digest, and one builds a one-chunk index by hand.
std::string Bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    // The lowest bit of this generator merely alternates, so the byte is taken from the top of the
    // state.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class ChunkIndexTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use the members without
  // checking them again.
  void SetUp() override {
    package_ = Bytes(900 * 1024, 7);
    testing::WriteFileOrDie(dir_.Sub("package.zip"), package_);
    auto file = platform::RealFileSystem().OpenRead(dir_.Sub("package.zip"));
    ASSERT_TRUE(file.ok());
    Result<ChunkIndex> index = IndexOf(**file);
    ASSERT_TRUE(index.ok());
    index_ = *index;
    bytes_ = EncodeIndex(index_);
    sha256_ = testing::Sha256Hex(package_);
  }

  testing::TempDir dir_;
  std::string package_;
  ChunkIndex index_;
  std::string bytes_;
  std::string sha256_;
};

TEST_F(ChunkIndexTest, TheIndexOfAFileReadsBackAsThatFile) {
  EXPECT_EQ(index_.size, static_cast<int64_t>(package_.size()));
  EXPECT_EQ(HexOf(index_.sum), sha256_);
  ASSERT_GT(index_.chunks.size(), 3u);
  EXPECT_EQ(bytes_.size(), kIndexHeaderBytes + index_.chunks.size() * kIndexEntryBytes);
  for (const Chunk& c : index_.chunks) {
    EXPECT_EQ(HexOf(c.sum), testing::Sha256Hex(package_.substr(c.offset, c.length)));
  }
  Result<ChunkIndex> read = ParseIndex(bytes_, index_.size, sha256_);
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->chunks.size(), index_.chunks.size());
  for (size_t i = 0; i < index_.chunks.size(); ++i) {
    EXPECT_EQ(read->chunks[i].offset, index_.chunks[i].offset);
    EXPECT_EQ(read->chunks[i].length, index_.chunks[i].length);
    EXPECT_EQ(read->chunks[i].sum, index_.chunks[i].sum);
  }
}

// Overwrites four bytes in place, lowest first: 2 at offset 8 becomes 02 00 00 00. The string must
// already reach at + 4.
void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

TEST_F(ChunkIndexTest, CraftedIndexesAreRefused) {
  // An entry begins with its 32-bit length, so the same offsets serve to cut entries and to
  // overwrite lengths. The package is long enough that first, second and last are three different
  // entries.
  const size_t first = kIndexHeaderBytes, second = first + kIndexEntryBytes;
  const size_t last = bytes_.size() - kIndexEntryBytes;
  const uint32_t first_length = index_.chunks[0].length;
  const uint32_t second_length = index_.chunks[1].length;
  struct Case {
    std::string name;
    std::function<void(std::string&)> craft;
    int64_t size_delta = 0;     // of the signed size asked for
    bool other_digest = false;  // asks for another signed digest
  };
  const std::vector<Case> cases = {
      {"empty", [](std::string& s) { s.clear(); }},
      {"header only, cut", [](std::string& s) { s.resize(kIndexHeaderBytes - 1); }},
      {"magic", [](std::string& s) { s[0] = 'X'; }},
      {"version 2", [](std::string& s) { PutU32(s, 8, 2); }},
      {"another minimum", [](std::string& s) { PutU32(s, 12, kMinChunk / 2); }},
      {"another maximum", [](std::string& s) { PutU32(s, 20, kMaxChunk * 2); }},
      {"header size differs from the signed one", [](std::string& s) { s[24] ^= 1; }},
      {"header digest differs", [](std::string& s) { s[40] ^= 1; }},
      {"signed size differs", [](std::string&) {}, 1},
      {"signed digest differs", [](std::string&) {}, 0, true},
      {"entry cut short", [](std::string& s) { s.pop_back(); }},
      {"a chunk missing", [=](std::string& s) { s.erase(last); }},
      {"a chunk more", [=](std::string& s) { s += s.substr(last); }},
      {"length 0", [=](std::string& s) { PutU32(s, last, 0); }},
      {"length above the maximum",
       [=](std::string& s) {
         // The second entry takes up what the first gains, so the two still add up modulo 2^32 and
         // it is the length itself that has to be refused.
         PutU32(s, first, kMaxChunk + 1);
         PutU32(s, second, first_length + second_length - kMaxChunk - 1);
       }},
      {"a middle chunk below the minimum",
       [=](std::string& s) {
         // Again the sum of the two is kept; what is planted is a length one under the minimum in
         // an entry that is not the last.
         PutU32(s, first, kMinChunk - 1);
         PutU32(s, second, second_length + first_length - kMinChunk + 1);
       }},
      {"lengths that wrap around", [=](std::string& s) { PutU32(s, first, 0xffffffffu); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string crafted = bytes_;
    c.craft(crafted);
    const std::string digest = c.other_digest ? testing::Sha256Hex("other") : sha256_;
    Result<ChunkIndex> read = ParseIndex(crafted, index_.size + c.size_delta, digest);
    ASSERT_FALSE(read.ok());
    // The message is the same for each cause, so this shows that a case was refused, not by which
    // check.
    EXPECT_EQ(read.error().message(), "invalid package index");
  }
}

// The last chunk alone may be short; a one-chunk package is only that chunk.
TEST_F(ChunkIndexTest, OnlyTheLastChunkMayBeShort) {
  ChunkIndex tiny;
  tiny.size = 10;
  tiny.sum = Sha256Of("0123456789", 10);
  tiny.chunks.push_back({0, 10, Sha256Of("0123456789", 10)});
  EXPECT_TRUE(ParseIndex(EncodeIndex(tiny), 10, HexOf(tiny.sum)).ok());
  EXPECT_LT(index_.chunks.back().length, kMaxChunk);
}

}  // namespace
}  // namespace glv::delta
