// The `check` command: what it caches, what it reports, and what it leaves alone.
#include "cache/check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache_fixture.h"
#include "support/faulty_file_system.h"

namespace glv::cache {
namespace {

using testing::ReadFileOrMissing;
using testing::WriteFileOrDie;

// The hex escape \x04 stops at the space, so this is 17 bytes with no NUL inside, and
// std::string(kPackage) takes all of them. The "old game" text in the first test is also 17 bytes
// long, so only the digest can tell the two apart.
const char kPackage[] = "PK\x03\x04 the new game";

class CheckTest : public CacheTest {};

TEST_F(CheckTest, CachedTellsWhetherPackageZipMatchesTheFetchedRelease) {
  // Names under .invalid never resolve, so a check that tried to download the package itself would
  // fail here instead of returning ok.
  const records::Package pkg = PackageOf(kPackage, "https://packages.invalid/game.zip");
  struct Case {
    const char* name;
    std::optional<std::string> package_zip;  // before the check; nullopt: absent
    bool cached;
  };
  const Case cases[] = {
      {"no package", std::nullopt, false},
      {"intact package", std::string(kPackage), true},
      {"package of another size", std::string(kPackage) + "!", false},
      {"package of the same size, other bytes", std::string("PK\x03\x04 the old game"), false},
      {"empty package", std::string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps the release.json and package.zip of one case out of the
    // next. Path() follows opts_.work, so that must be set before any file is written.
    testing::TempDir work;
    opts_.work = work.path();
    const std::string doc = ServeRelease(pkg);
    if (c.package_zip) WriteFileOrDie(Path("package.zip"), *c.package_zip);
    WriteFileOrDie(Path("package.zip.part"), "half");  // never touched by check

    Result<CheckOutcome> got = check(opts_, env_);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->cached, c.cached);
    EXPECT_EQ(got->release.ID, "test-release");
    EXPECT_EQ(got->release.Packages.size(), 2u);
    EXPECT_EQ(got->release.Packages.at("windows").SHA256, pkg.SHA256);
    EXPECT_EQ(ReadFileOrMissing(Path("release.json")), doc);
    // A package that does not match is deleted, not just reported: the three mismatching cases end
    // as "<missing>", like the one that began without a file.
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), c.cached ? kPackage : "<missing>");
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), "half");
    EXPECT_EQ(ReadFileOrMissing(Path("release.json.tmp")), "<missing>");
  }
}

TEST_F(CheckTest, FailedFetchChangesNothing) {
  const records::Package pkg = PackageOf(kPackage, "https://packages.invalid/game.zip");
  std::string forged = DocumentFor(pkg);
  // The searched text is 13 characters long, so this flips the low bit of the signature's first
  // character. The signed content and the document's length stay as they were, which leaves the
  // signature as the only reason to refuse.
  forged[forged.find("\"signature\":\"") + 13] ^= 1;
  server_.Set("/forged", testing::Reply{200, forged});
  struct Case {
    const char* name;
    std::string url;
    std::string expected;
  };
  // The cases stop at successive stages: the URL rule, the HTTP status, then the signature.
  const Case cases[] = {
      {"no url", "", "updates require HTTPS (HTTP is allowed only on loopback)"},
      {"not found", server_.URL("/none"), "release server returned 404"},
      {"forged signature", server_.URL("/forged"), "release signature is not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileOrDie(Path("release.json"), "old release");
    WriteFileOrDie(Path("package.zip"), "old package");
    opts_.url = c.url;
    Result<CheckOutcome> got = check(opts_, env_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.expected);
    EXPECT_EQ(ReadFileOrMissing(Path("release.json")), "old release");
    // "old package" does not match the release, so it would be gone had check gone on to compare
    // it.
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "old package");
  }
}

TEST_F(CheckTest, UnwritableReleaseFileLeavesThePackageUnexamined) {
  ServeRelease(PackageOf(kPackage, "https://packages.invalid/game.zip"));
  WriteFileOrDie(Path("package.zip"), "stale package");
  testing::FaultyFileSystem fs(platform::RealFileSystem());
  // The fault is on moving the temporary file into place, after the release has been fetched and
  // accepted.
  fs.FailNth(testing::FsOp::kRename, Path("release.json.tmp"), 1, "rename refused");
  platform::Env env{&fs, transport_.get(), nullptr};

  Result<CheckOutcome> got = check(opts_, env);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "rename refused");
  // Its survival shows the order: the release must be stored before a mismatching package may be
  // deleted.
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "stale package");
  EXPECT_EQ(ReadFileOrMissing(Path("release.json")), "<missing>");
}

// The cached release is fetched again whenever it does not verify, so check flushes nothing.
TEST_F(CheckTest, StoresTheReleaseWithoutFlushingIt) {
  const std::string doc = ServeRelease(PackageOf(kPackage, "https://packages.invalid/game.zip"));
  // With a release already there, the test covers replacing a file, not just creating one.
  WriteFileOrDie(Path("release.json"), "old release");
  testing::FaultyFileSystem fs(platform::RealFileSystem());
  platform::Env env{&fs, transport_.get(), nullptr};
  ASSERT_TRUE(check(opts_, env).ok());
  EXPECT_EQ(ReadFileOrMissing(Path("release.json")), doc);
  EXPECT_EQ(fs.durable_steps, std::vector<std::string>{});
}

TEST_F(CheckTest, UpperCaseSignedDigestIsNeverCached) {
  records::Package pkg = PackageOf(kPackage, "https://packages.invalid/game.zip");
  // This must come before ServeRelease, so that the signature covers the upper-case digest and is
  // valid. The package's bytes and size match too, which leaves letter case as the only
  // difference.
  for (char& c : pkg.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ServeRelease(pkg);
  WriteFileOrDie(Path("package.zip"), kPackage);
  Result<CheckOutcome> got = check(opts_, env_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_FALSE(got->cached);
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "<missing>");
}

}  // namespace
}  // namespace glv::cache
