#include "release/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace glv::release {
namespace {

// A stream over a string that hands out at most `chunk` bytes per read, and can be told to
// fail once `fail_after` bytes have been read.
class StringStream final : public platform::ReadFile {
 public:
  explicit StringStream(std::string data, size_t chunk = 1000, size_t fail_after = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk), fail_after_(fail_after) {}

  Result<size_t> Read(char* buffer, size_t n) override {
    if (pos_ >= fail_after_) return Error("read failed: input/output error");
    const size_t take = std::min({n, chunk_, data_.size() - pos_, fail_after_ - pos_});
    std::memcpy(buffer, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }
  Result<size_t> ReadAt(int64_t, char*, size_t) override { return Error("not used"); }
  Result<int64_t> Size() override { return static_cast<int64_t>(data_.size()); }

 private:
  std::string data_;
  size_t chunk_;
  size_t fail_after_;
  size_t pos_ = 0;
};

std::string Describe(const Result<std::string>& r) {
  return r.ok() ? *r : "error: " + r.error().message();
}

struct Known {
  std::string digest, message;
};

std::vector<Known> KnownAnswers() {
  std::ifstream in(std::string(GLV_TEST_DATA_DIR) + "/sha256_fips180.txt");
  std::vector<Known> known;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    const long repeat = std::stol(line.substr(a + 1, b - a - 1));
    std::string message;
    for (long i = 0; i < repeat; ++i) message += line.substr(b + 1);
    known.push_back({line.substr(0, a), message});
  }
  EXPECT_EQ(known.size(), 5u);
  return known;
}

TEST(DigestTest, KnownAnswersInLowerCaseHex) {
  for (const Known& k : KnownAnswers()) {
    SCOPED_TRACE(k.digest);
    // Odd chunk sizes make reads straddle the hash's 64-byte blocks.
    for (size_t chunk : {size_t{1}, size_t{63}, size_t{65537}}) {
      if (chunk == 1 && k.message.size() > 1000) continue;
      StringStream stream(k.message, chunk);
      EXPECT_EQ(Describe(Digest(stream)), k.digest) << "chunk " << chunk;
    }
  }
}

TEST(DigestTest, HashesARealFileFromItsCurrentPosition) {
  testing::TempDir dir;
  const std::string path = dir.Sub("package.zip");
  testing::WriteFileOrDie(path, "xyz" + std::string(1000000, 'a'));
  platform::FileSystem& fs = platform::RealFileSystem();
  Result<std::unique_ptr<platform::ReadFile>> file = fs.OpenRead(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  char skip[3];
  ASSERT_EQ(*(*file)->Read(skip, 3), 3u);
  EXPECT_EQ(Describe(Digest(**file)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(DigestTest, AReadErrorPartWayIsReturnedUnchanged) {
  StringStream stream(std::string(300000, 'z'), 4096, 200000);
  EXPECT_EQ(Describe(Digest(stream)), "error: read failed: input/output error");
  StringStream failing_at_once("abc", 10, 0);
  EXPECT_EQ(Describe(Digest(failing_at_once)), "error: read failed: input/output error");
}

// Bytes that differ from block to block, so that a block hashed twice, skipped or out of
// order changes the digest.
std::string Pattern(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Hands `message` over in pieces of `piece` bytes and finishes.
std::string BackgroundDigestOf(const std::string& message, size_t piece) {
  Result<std::unique_ptr<BackgroundDigest>> digest = StartBackgroundDigest();
  if (!digest.ok()) return "error: " + digest.error().message();
  for (size_t at = 0; at < message.size(); at += piece) {
    (*digest)->Add(message.data() + at, std::min(piece, message.size() - at));
  }
  return (*digest)->Finish();
}

TEST(BackgroundDigestTest, SameDigestHoweverTheBytesArrive) {
  for (const Known& k : KnownAnswers()) {
    SCOPED_TRACE(k.digest);
    for (size_t piece : {size_t{1}, size_t{63}, size_t{65537}}) {
      if (piece == 1 && k.message.size() > 1000) continue;
      EXPECT_EQ(BackgroundDigestOf(k.message, piece), k.digest) << "piece " << piece;
    }
  }
  // Longer than the ring of blocks, so the producer waits for the hash and blocks are reused;
  // pieces that end on, before and after a block's end (1 MiB), and one piece for it all.
  const std::string long_message = Pattern(5 * 1024 * 1024 + 3);
  const std::string expected = testing::Sha256Hex(long_message);
  for (size_t piece : {size_t{1024 * 1024}, size_t{1024 * 1024 - 1}, size_t{1024 * 1024 + 1},
                       size_t{512 * 1024}, long_message.size()}) {
    EXPECT_EQ(BackgroundDigestOf(long_message, piece), expected) << "piece " << piece;
  }
}

TEST(BackgroundDigestTest, EndsItsThreadWhenDroppedUnfinished) {
  // At once, and with the ring full and the hash behind: an error of the producer's drops
  // the digest wherever it is, and that must neither wait for the rest nor leave a thread.
  for (size_t bytes : {size_t{0}, size_t{100}, size_t{6 * 1024 * 1024}}) {
    SCOPED_TRACE(bytes);
    Result<std::unique_ptr<BackgroundDigest>> digest = StartBackgroundDigest();
    ASSERT_TRUE(digest.ok()) << digest.error().message();
    const std::string bytes_in = Pattern(bytes);
    (*digest)->Add(bytes_in.data(), bytes_in.size());
  }
}

}  // namespace
}  // namespace glv::release
