// packageInfo and verifyFile, the checks that download and prepare share.
#include "cache/package.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "cache/cache_fixture.h"

namespace glv::cache {
namespace {

using testing::WriteFileOrDie;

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
  Result<std::unique_ptr<platform::ReadFile>> missing = platform::RealFileSystem().OpenRead(path);
  ASSERT_FALSE(missing.ok());

  struct Case {
    const char* name;
    std::optional<std::string> file;
    records::Package pkg;
    std::string expected;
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
    platform::RealFileSystem().Remove(path).Ignore();
    if (c.file) WriteFileOrDie(path, *c.file);
    EXPECT_EQ(Outcome(verifyFile(platform::RealFileSystem(), path, c.pkg)), c.expected);
    EXPECT_EQ(Outcome(verifyFile(unreadable, path, c.pkg)), c.expected_unreadable);
    EXPECT_EQ(testing::ReadFileOrMissing(path), c.file ? *c.file : "<missing>");
  }
}

TEST_F(PackageTest, PackageInfoReturnsTheWindowsPackageOfTheCachedRelease) {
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
