// packageInfo and verifyFile, the checks that download and prepare share.
#include "cache/package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache/cache_fixture.h"

namespace glv::cache {
namespace {

using testing::WriteFileOrDie;

// Fails on reading but still reports the real size, so a check that compares sizes first can reach
// its verdict, while one that needs the content gets `read refused`. It owns the wrapped file.
class NoReadFile final : public platform::ReadFile {
 public:
  explicit NoReadFile(std::unique_ptr<platform::ReadFile> real) : real_(std::move(real)) {}
  Result<size_t> Read(char*, size_t) override { return Error("read refused"); }
  Result<size_t> ReadAt(int64_t, char*, size_t) override { return Error("read refused"); }
  Result<int64_t> Size() override { return real_->Size(); }

 private:
  std::unique_ptr<platform::ReadFile> real_;
};

// The real file system, but the content of the files it opens cannot be read: a test can
// tell whether a digest was attempted.
class NoReadFileSystem final : public platform::FileSystem {
 public:
  Result<std::unique_ptr<platform::ReadFile>> OpenRead(const std::string& path) override {
    // A failure to open returns from here with the real error, so a missing file gives the same
    // message as through the real file system.
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> file, real_.OpenRead(path));
    return std::unique_ptr<platform::ReadFile>(new NoReadFile(std::move(file)));
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWrite(const std::string& path,
                                                         platform::CreateMode mode,
                                                         uint32_t permission) override {
    return real_.OpenWrite(path, mode, permission);
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWriteFrom(const std::string& path,
                                                             int64_t length) override {
    return real_.OpenWriteFrom(path, length);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return real_.Rename(from, to);
  }
  Status RenameDurably(const std::string& from, const std::string& to) override {
    return real_.RenameDurably(from, to);
  }
  Status SyncFile(const std::string& path) override { return real_.SyncFile(path); }
  Status SyncDirectory(const std::string& path) override { return real_.SyncDirectory(path); }
  Result<bool> Link(const std::string& existing, const std::string& name) override {
    return real_.Link(existing, name);
  }
  Status Copy(const std::string& from, const std::string& to) override {
    return real_.Copy(from, to);
  }
  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    return real_.SameFile(a, b);
  }
  Status Remove(const std::string& path) override { return real_.Remove(path); }
  Status RemoveAll(const std::string& path) override { return real_.RemoveAll(path); }
  Status MakeDir(const std::string& path, uint32_t permission) override {
    return real_.MakeDir(path, permission);
  }
  Status MakeDirAll(const std::string& path, uint32_t permission) override {
    return real_.MakeDirAll(path, permission);
  }
  Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                  uint32_t permission) override {
    return real_.MakeTempDir(parent, prefix, permission);
  }
  Result<bool> Exists(const std::string& path, platform::Follow follow) override {
    return real_.Exists(path, follow);
  }
  Result<std::string> Absolute(const std::string& path) override { return real_.Absolute(path); }
  Result<std::string> Resolve(const std::string& path) override { return real_.Resolve(path); }
  Result<std::string> ExecutablePath() override { return real_.ExecutablePath(); }

 private:
  platform::FileSystem& real_ = platform::RealFileSystem();
};

class PackageTest : public CacheTest {};

TEST_F(PackageTest, VerifyFileChecksSizeBeforeDigest) {
  const std::string content = "package bytes";
  const records::Package pkg = PackageOf(content, "https://packages.invalid/p.zip");
  records::Package upper = pkg;
  for (char& c : upper.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string path = Path("package.zip");
  // Has to run before a case writes the file: it captures the platform's own text for a missing
  // one.
  Result<std::unique_ptr<platform::ReadFile>> missing = platform::RealFileSystem().OpenRead(path);
  ASSERT_FALSE(missing.ok());

  struct Case {
    const char* name;
    std::optional<std::string> file;
    records::Package pkg;
    std::string expected;
    // Side by side, the two results show the order of the checks. `package size mismatch` in both
    // means the size was refused without reading; `read refused` means the size passed and the
    // digest was begun. For 13 signed bytes, a file of 14 or 12 gives the first, and 13 other
    // bytes the second.
    std::string expected_unreadable;  // when reading the content fails
  };
  const Case cases[] = {
      {"missing file", std::nullopt, pkg, missing.error().message(), missing.error().message()},
      {"intact", content, pkg, "ok", "read refused"},
      {"one byte more", content + ".", pkg, "package size mismatch", "package size mismatch"},
      {"one byte less", content.substr(1), pkg, "package size mismatch", "package size mismatch"},
      {"same size, other bytes", "Package bytes", pkg, "package checksum mismatch", "read refused"},
      {"upper-case signed digest", content, upper, "package checksum mismatch", "read refused"},
  };
  NoReadFileSystem unreadable;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left. On the first turn there is nothing to remove, so the
    // status is dropped.
    platform::RealFileSystem().Remove(path).Ignore();
    if (c.file) WriteFileOrDie(path, *c.file);
    EXPECT_EQ(Outcome(verifyFile(platform::RealFileSystem(), path, c.pkg)), c.expected);
    EXPECT_EQ(Outcome(verifyFile(unreadable, path, c.pkg)), c.expected_unreadable);
    // `verifyFile` only judges: a file it refuses must still be there, with the same bytes.
    EXPECT_EQ(testing::ReadFileOrMissing(path), c.file ? *c.file : "<missing>");
  }
}

// A file in memory that counts the bytes it hands out and can be changed between reads.
class MemoryFile final : public platform::ReadFile {
 public:
  // Keeps references to both arguments, so the string and the counter must outlive the file. The
  // test changes the string while the file is open, and `ReadAt` and `Size` see that at once.
  explicit MemoryFile(std::string* content, uint64_t* served)
      : content_(*content), served_(*served) {}
  // `CheckedPackage` has to use `ReadAt`; a sequential read would show up as this error.
  Result<size_t> Read(char*, size_t) override { return Error("sequential read"); }
  Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) override {
    // Reads past the end are cut short, not refused. With 10 bytes of content, offset 8 and `n` 5
    // give `at` 8 and `got` 2; offset 12 gives `at` 10 and `got` 0. Since `at` is at most the
    // size, the subtraction below cannot wrap.
    const size_t at = std::min(static_cast<size_t>(offset), content_.size());
    const size_t got = std::min(n, content_.size() - at);
    content_.copy(buffer, got, at);
    served_ += got;
    return got;
  }
  Result<int64_t> Size() override { return static_cast<int64_t>(content_.size()); }

 private:
  std::string& content_;
  uint64_t& served_;
};

// Whatever the order of the reads through it, the package is hashed whole and in order, and
// a package read in order is read once. What counts is the bytes handed to the reader: a
// change after they were read is not what the reader used.
TEST_F(PackageTest, CheckedPackageHashesTheBytesReadWhateverTheirOrder) {
  std::string signed_content;
  // Builds `0,7919,15838,` and so on up to at least 786432 bytes. The numbers keep rising, so
  // pieces hashed in the wrong order give another digest.
  for (int i = 0; signed_content.size() < 3 * 256 * 1024; ++i) {
    signed_content += std::to_string(i * 7919) + ",";
  }
  const uint64_t size = signed_content.size();
  const records::Package pkg = PackageOf(signed_content, "https://packages.invalid/p.zip");
  using Reads = std::vector<std::pair<uint64_t, uint64_t>>;  // offset, length
  std::vector<std::pair<uint64_t, uint64_t>> in_order;
  // Eight reads; the last starts at 700000 and asks for more than is left, so it comes back short.
  for (uint64_t at = 0; at < size; at += 100000) in_order.push_back({at, 100000});
  // `served` shows what had to be read twice. With the end read first, its 5000 bytes cannot be
  // hashed until all before them have been, so they are read again. Gaps (30 to 80, 1080 to 1100,
  // 301100 to 501100) are read once by the package itself and add nothing beyond the size. Going
  // back costs what is repeated: 500 to 600 and 100 to 150, so 100 + 50.
  const struct {
    const char* name;
    Reads reads;
    std::function<void(std::string&)> before;  // a change made before the reads
    std::function<void(std::string&)> after;   // and after them
    std::string verdict;
    uint64_t served;  // bytes read from the file in all
  } cases[] = {
      {"in order", in_order, nullptr, nullptr, "ok", size},
      {"nothing read", {}, nullptr, nullptr, "ok", size},
      {"the end first, as a zip reader starts",
       {{size - 5000, 5000}, {0, 4000}, {4000, size - 9000}},
       nullptr,
       nullptr,
       "ok",
       size + 5000},
      {"small gaps skipped, as between zip entries",
       {{0, 30}, {80, 1000}, {1100, 300000}, {300000 + 1100 + 200000, size}},
       nullptr,
       nullptr,
       "ok",
       size},
      {"overlapping and going back",
       {{0, 600}, {500, 700}, {100, 50}, {1200, size}},
       nullptr,
       nullptr,
       "ok",
       size + 100 + 50},
      {"changed after it was read", in_order, nullptr, [](std::string& c) { c[10] ^= 1; }, "ok",
       size},
      {"changed before it was read", in_order, [](std::string& c) { c[c.size() / 2] ^= 1; },
       nullptr, "package checksum mismatch", size},
      {"grown after it was opened", in_order, nullptr, [](std::string& c) { c += "x"; },
       "package size mismatch", size + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = signed_content;
    // Applied before `Start`. The change keeps the size, so the package still opens and the wrong
    // byte shows only in the digest.
    if (c.before) c.before(content);
    uint64_t served = 0;
    Result<std::unique_ptr<CheckedPackage>> package =
        CheckedPackage::Start(std::make_unique<MemoryFile>(&content, &served), pkg);
    ASSERT_TRUE(package.ok()) << package.error().message();
    std::unique_ptr<platform::ReadFile> reader = (*package)->Reader();
    for (const auto& [offset, length] : c.reads) {
      std::string got(length, '\0');
      Result<size_t> n = reader->ReadAt(static_cast<int64_t>(offset), got.data(), length);
      ASSERT_TRUE(n.ok());
      // `substr` stops at the end of the content as a read does, so a short read passes there and
      // nowhere else.
      EXPECT_EQ(got.substr(0, *n), content.substr(offset, length));
    }
    // Comes between the last read and the verdict. A flipped byte that was already handed out goes
    // unnoticed, but an appended one does not: `Verdict` looks beyond the signed size and reads
    // it, hence size + 1.
    if (c.after) c.after(content);
    EXPECT_EQ(Outcome((*package)->Verdict()), c.verdict);
    // Asking again must give the same answer. The total below is taken after both calls, so it
    // also shows that the second reads nothing more.
    EXPECT_EQ(Outcome((*package)->Verdict()), c.verdict);
    EXPECT_EQ(served, c.served);
  }

  // A size that is not the signed one is refused before anything is read.
  std::string longer = signed_content + "x";
  uint64_t served = 0;
  EXPECT_EQ(
      Outcome(CheckedPackage::Start(std::make_unique<MemoryFile>(&longer, &served), pkg).status()),
      "package size mismatch");
  EXPECT_EQ(served, 0u);
}

TEST_F(PackageTest, PackageInfoReturnsTheWindowsPackageOfTheCachedRelease) {
  // No package with this digest and size exists here: `packageInfo` takes the values from the
  // cached release and is given no transport to fetch with.
  const records::Package windows{"https://packages.invalid/w.zip", std::string(64, 'e'), 77};
  WriteFileOrDie(Path("release.json"), DocumentFor(windows));
  Result<records::Package> got = packageInfo(opts_, platform::RealFileSystem());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->URL, windows.URL);
  EXPECT_EQ(got->SHA256, windows.SHA256);
  EXPECT_EQ(got->Size, 77);
}

}  // namespace
}  // namespace glv::cache
