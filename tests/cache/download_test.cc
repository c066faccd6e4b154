// The `download` command: only a package of the signed size and digest becomes package.zip.
#include "cache/download.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>

#include "cache/cache_fixture.h"
#include "support/faulty_file_system.h"

namespace glv::cache {
namespace {

using testing::ReadFileOrMissing;
using testing::Reply;
using testing::WriteFileOrDie;

// `std::toupper` is undefined for a negative `char`, so each byte goes through `unsigned char`
// first. Digits come back unchanged.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// 330 bytes: 30 of header and text, then 300 of filler, so a reply cut at 100 bytes, or slowed
// down after 100, is clearly incomplete.
const std::string kContent = "PK\x03\x04 version two of the game, " + std::string(300, 'z');

class DownloadTest : public CacheTest {
 protected:
  // Writes the signed release for `pkg` as release.json, as a check would have.
  void CacheRelease(const records::Package& pkg) {
    WriteFileOrDie(Path("release.json"), DocumentFor(pkg));
  }
};

TEST_F(DownloadTest, NoRequestWithoutAVerifiedRelease) {
  // The package is on offer throughout, so the empty request log at the end means that `download`
  // itself held back, both times.
  const records::Package pkg = PackageOf(kContent, ServePackage("/game.zip", kContent));
  // Before any check.
  Status s = download(opts_, env_);
  ASSERT_FALSE(s.ok());
  // The text for a missing file comes from the file system and differs between platforms, so the
  // expected message is taken from the same read.
  Result<std::string> missing =
      platform::ReadWholeFile(platform::RealFileSystem(), Path("release.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(s.error().message(), missing.error().message());

  // After release.json was altered.
  std::string doc = DocumentFor(pkg);
  doc.insert(doc.size() - 1, " ");
  // `"payload":"` is 11 characters long, so this flips the lowest bit of the first character of
  // the payload's value. The error expected is the signature's, not one about parsing.
  doc[doc.find("\"payload\":\"") + 11] ^= 1;
  WriteFileOrDie(Path("release.json"), doc);
  EXPECT_EQ(Outcome(download(opts_, env_)), "release signature is not trusted");

  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), "<missing>");
}

TEST_F(DownloadTest, ReplacesAnEarlierPackageAndLeavesNoPartFile) {
  // Through a relative redirect, so the download's client follows the update policy too.
  server_.Redirect("/latest", "files/game.zip");
  // The signed URL is the redirecting one: `files/game.zip`, resolved against `/latest`, gives the
  // path served by the next line.
  const records::Package pkg = PackageOf(kContent, server_.URL("/latest"));
  ServePackage("/files/game.zip", kContent);
  CacheRelease(pkg);
  WriteFileOrDie(Path("package.zip"), "the previous package");
  // Far longer than the new package's 330 bytes: if the old part file were overwritten without
  // being emptied, 9670 stale bytes would follow the package.
  WriteFileOrDie(Path("package.zip.part"), std::string(10000, 'p'));  // an old attempt

  ASSERT_EQ(Outcome(download(opts_, env_)), "ok");
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), kContent);
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), "<missing>");
}

TEST_F(DownloadTest, RejectedDownloadsLeavePackageZipAlone) {
  const std::string other = std::string(kContent.size() - 1, 'x') + "y";
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
    std::string part;  // package.zip.part afterwards
  };
  // The last column shows how far each reply gets. A refused status or redirect creates no part
  // file, while a 200 with an empty body leaves an empty one. The overlong body has 334 bytes for
  // a signed 330, and the part file ends at 331: one byte too many settles it.
  const Case cases[] = {
      {"not found", Reply{404, "no such package"}, "download returned 404", "<missing>"},
      {"no content", Reply{204}, "download returned 204", "<missing>"},
      {"body longer than signed", Reply{200, kContent + "tail"},
       "download size does not match signed release", kContent + "t"},
      {"body shorter than signed", Reply{200, kContent.substr(0, 100)},
       "download size does not match signed release", kContent.substr(0, 100)},
      {"empty body", Reply{200, ""}, "download size does not match signed release", ""},
      {"other bytes of the signed size", Reply{200, other}, "package checksum mismatch", other},
      {"redirect to plain HTTP elsewhere", Reply{302, "", {{"Location", "http://x.invalid/g"}}},
       "Get \"http://x.invalid/g\": unsafe update redirect", "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir work;
    // Each case has its own workspace, so a part file left by one cannot pass for the result of
    // the next.
    opts_.work = work.path();
    server_.Set("/game.zip", c.reply);
    CacheRelease(PackageOf(kContent, server_.URL("/game.zip")));
    WriteFileOrDie(Path("package.zip"), "the previous package");

    EXPECT_EQ(Outcome(download(opts_, env_)), c.expected);
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), c.part);
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "the previous package");
  }
}

// A package of several MiB: its digest is computed while it arrives, over more blocks than
// the hash holds at once, and the part file is never read back to check it.
TEST_F(DownloadTest, ChecksTheBytesAsTheyArriveWithoutReadingThemBack) {
  std::string package(5 * 1024 * 1024 + 7, '\0');
  // `i * 7` alone repeats every 256 bytes; `i / 4093` shifts the pattern so that neighbouring
  // blocks differ. Bytes 0 and 256 are both 0, but byte 4096 is 1 (28672 + 1, cut to 8 bits).
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 + i / 4093);
  const records::Package pkg = PackageOf(package, server_.URL("/game.zip"));
  std::string last_changed = package;
  last_changed.back() ^= 1;
  // Compared by digest, so that a failure does not print megabytes.
  auto digest_of = [this](std::string_view name) {
    // A file that does not exist is hashed as the text `<missing>`, hence the digests of that word
    // below.
    return Sha256Hex(ReadFileOrMissing(Path(name)));
  };
  struct Case {
    const char* name;
    std::string body;
    std::optional<int> failing_write;  // the part file's write that fails ("disk full")
    std::string expected;
  };
  const Case cases[] = {
      {"the signed bytes", package, std::nullopt, "ok"},
      {"the last byte changed", last_changed, std::nullopt, "package checksum mismatch"},
      {"the disk fills up part-way", package, 3, "disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir work;
    opts_.work = work.path();
    CacheRelease(pkg);
    server_.Set("/game.zip", Reply{200, c.body});
    testing::FaultyFileSystem fs(platform::RealFileSystem());
    // A trap: if `download` opened the part file for reading, this text would replace the expected
    // outcome. The checks below read by path, not through `fs`.
    fs.FailNth(testing::FsOp::kOpenRead, Path("package.zip.part"), 1, "part file read back");
    if (c.failing_write) {
      // The fault fires at the third write, so the package must be large enough to need three;
      // with fewer, the outcome would be `ok`.
      fs.FailNth(testing::FsOp::kWrite, Path("package.zip.part"), *c.failing_write, "disk full");
    }
    platform::Env env{&fs, transport_.get(), nullptr};

    EXPECT_EQ(Outcome(download(opts_, env)), c.expected);
    const bool ok = c.expected == "ok";
    EXPECT_EQ(digest_of("package.zip"), Sha256Hex(ok ? package : "<missing>"));
    // How much reached the part file before the failed write depends on the size of the writes, so
    // it is not checked then.
    if (!c.failing_write) {
      EXPECT_EQ(digest_of("package.zip.part"), Sha256Hex(ok ? "<missing>" : c.body));
    }
  }
}

// Told which release to expect (-release "<sequence>:<sha256>:<id>"), download fetches only
// that one: any other is refused before a request is made or a file written.
TEST_F(DownloadTest, ExpectedReleaseOnly) {
  const records::Package pkg = PackageOf(kContent, ServePackage("/game.zip", kContent));
  CacheRelease(pkg);
  const std::string refused =
      "the workspace holds another release than the one offered; check again";
  // The cached release has sequence 1 and id `test-release`, so each of the first three pins
  // differs from it in one field.
  const struct {
    std::string name, pin, expected;
  } cases[] = {
      {"another sequence", "2:" + pkg.SHA256 + ":test-release", refused},
      {"another package", "1:" + std::string(64, 'e') + ":test-release", refused},
      {"another id", "1:" + pkg.SHA256 + ":test-release-b", refused},
      {"no id", "1:" + pkg.SHA256 + ":",
       "invalid value \"1:" + pkg.SHA256 + ":\" for flag -release: want <sequence>:<sha256>:<id>"},
      {"no sequence", "x:" + pkg.SHA256 + ":test-release",
       "invalid value \"x:" + pkg.SHA256 +
           ":test-release\" for flag -release: want <sequence>:<sha256>:<id>"},
      {"the release cached, its digest in capitals", "1:" + Upper(pkg.SHA256) + ":test-release",
       "ok"},
  };
  // The cases share one workspace and one request log, so the accepted pin must come last: once it
  // has run, the checks for a refused pin would fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opts_.release = c.pin;
    EXPECT_EQ(Outcome(download(opts_, env_)), c.expected);
    const bool ok = c.expected == "ok";
    EXPECT_EQ(server_.Requests().size(), ok ? 1u : 0u);
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), ok ? kContent : "<missing>");
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), "<missing>");
  }
}

TEST_F(DownloadTest, UpperCaseSignedDigestNeverMatches) {
  records::Package pkg = PackageOf(kContent, ServePackage("/game.zip", kContent));
  // Changed before signing, so the release is accepted and the package fetched in full; the
  // comparison with the digest of the bytes is what fails. Capitals are accepted in `-release`, as
  // the test above shows.
  for (char& c : pkg.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  CacheRelease(pkg);
  EXPECT_EQ(Outcome(download(opts_, env_)), "package checksum mismatch");
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), kContent);
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "<missing>");
}

TEST_F(DownloadTest, TimeLimitOfThirtyMinutesCoversTheBody) {
  Reply slow{200, kContent};
  slow.trickle_after = 100;
  server_.Set("/game.zip", slow);
  CacheRelease(PackageOf(kContent, server_.URL("/game.zip")));
  // Notes the limit it is asked for and applies one second instead, so the 30 minutes can be
  // checked without waiting for them.
  CappedTransport capped(*transport_, std::chrono::seconds(1));
  platform::Env env{&platform::RealFileSystem(), &capped, nullptr};

  EXPECT_EQ(Outcome(download(opts_, env)),
            "Get \"" + server_.URL("/game.zip") + "\": time limit of 1s exceeded");
  // A single entry also means that `download` did not try again after the timeout.
  EXPECT_EQ(capped.requested, std::vector<std::chrono::nanoseconds>{std::chrono::minutes(30)});
  // What had arrived stays in the part file.
  std::string part = ReadFileOrMissing(Path("package.zip.part"));
  EXPECT_GE(part.size(), 100u);
  EXPECT_EQ(part, kContent.substr(0, part.size()));
}

TEST_F(DownloadTest, CopyErrorComesBeforeCloseError) {
  struct Case {
    const char* name;
    bool fail_write;
    bool fail_close;
    std::string expected;
  };
  // The third case fixes the order: the two faults have different texts, and the write's must be
  // the one reported.
  const Case cases[] = {
      {"write fails", true, false, "write refused"},
      {"close fails", false, true, "close refused"},
      {"both fail", true, true, "write refused"},
  };
  const records::Package pkg = PackageOf(kContent, ServePackage("/game.zip", kContent));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir work;
    opts_.work = work.path();
    CacheRelease(pkg);
    testing::FaultyFileSystem fs(platform::RealFileSystem());
    if (c.fail_write)
      fs.FailNth(testing::FsOp::kWrite, Path("package.zip.part"), 1, "write refused");
    if (c.fail_close)
      fs.FailNth(testing::FsOp::kClose, Path("package.zip.part"), 1, "close refused");
    platform::Env env{&fs, transport_.get(), nullptr};
    EXPECT_EQ(Outcome(download(opts_, env)), c.expected);
    // This holds even when every write succeeded: a close can be the first to report that data did
    // not reach the disk, so its error must stop the rename.
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "<missing>");
  }
}

}  // namespace
}  // namespace glv::cache
