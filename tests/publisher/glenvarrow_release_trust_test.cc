// The key that an updater trusts, as the built glenvarrow-release reads it from the updater's
// file (inspect) and holds a release to it (pack, sign), the same on Linux and on Windows; and
// the built updater, which reports that same key (version) and trusts whatever its slot says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publisher/glenvarrow_release_fixture.h"
#include "release/base64.h"
#include "support/signing.h"
#include "support/trust_slot.h"
#include "support/zip_builder.h"

namespace glv::publisher {
namespace {

namespace fs = std::filesystem;
using glv::testing::FakeUpdater;
using glv::testing::ProgramRun;
using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::TestPublicKey;
using glv::testing::WriteFileOrDie;

// A key that is not the test key, and one more.
const std::string kOtherKey = release::EncodeBase64(std::string(32, 'o'));
const std::string kThirdKey = release::EncodeBase64(std::string(32, 't'));

std::string Inspected(const std::string& key, const std::string& version = GLV_PROJECT_VERSION) {
  return "{\"key\":\"" + key + "\",\"version\":\"" + version + "\"}\n";
}

// The built updater's slot is the one inspect reads, and the one the updater itself answers
// with; a copy whose slot was written over trusts the new key, by both accounts.
TEST(UpdaterTrustTest, InspectAndVersionReportTheKeyTheUpdaterTrusts) {
  TempDir dir;
  const ProgramRun inspect = Tool(dir, {"inspect", GLV_UPDATER_PATH});
  EXPECT_EQ(inspect.exit_code, 0) << inspect.err;
  EXPECT_EQ(inspect.out, Inspected(TestPublicKey()));
  const ProgramRun version = testing::RunProgram(GLV_UPDATER_PATH, {"version"});
  EXPECT_EQ(version.out, "{\"key\":\"" + TestPublicKey() + "\",\"ok\":true,\"version\":\"" +
                             GLV_PROJECT_VERSION + "\"}\n");

  const std::string copy = dir.Sub("GlenvarrowUpdater.exe");
  WriteFileOrDie(copy, testing::WithTrustedKey(ReadFileOrMissing(GLV_UPDATER_PATH), kOtherKey));
  fs::permissions(testing::Utf8Path(copy), fs::perms::owner_all);
  EXPECT_EQ(Tool(dir, {"inspect", "GlenvarrowUpdater.exe"}).out, Inspected(kOtherKey));
  EXPECT_EQ(
      testing::RunProgram(copy, {"version"}).out,
      "{\"key\":\"" + kOtherKey + "\",\"ok\":true,\"version\":\"" + GLV_PROJECT_VERSION + "\"}\n");
}

TEST(UpdaterTrustTest, InspectFindsExactlyOneWholeSlot) {
  TempDir dir;
  const std::string slot = FakeUpdater(kOtherKey, "2.5.1", "");
  const struct {
    const char* name;
    std::string bytes;
    std::string out;  // empty: "not a GlenvarrowUpdater build"
  } cases[] = {
      {"a slot", FakeUpdater(kOtherKey, "2.5.1"), Inspected(kOtherKey, "2.5.1")},
      {"a build that trusts no key", FakeUpdater("", "1.0.0"), Inspected("", "1.0.0")},
      // Across the tool's 256 KiB reads: the marker, and the slot after it.
      {"a marker across two reads", std::string(256 * 1024 - 10, 'x') + slot,
       Inspected(kOtherKey, "2.5.1")},
      {"a slot across two reads", std::string(256 * 1024 - 40, 'x') + slot,
       Inspected(kOtherKey, "2.5.1")},
      {"no slot", "a text file", ""},
      {"two slots", slot + slot, ""},
      {"a slot cut short", slot.substr(0, 60), ""},
      {"a key that is not Base64", FakeUpdater(std::string(44, '!')), ""},
      {"a version without its end", FakeUpdater(kOtherKey, std::string(16, '9')), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileOrDie(dir.Sub("updater"), c.bytes);
    const ProgramRun run = Tool(dir, {"inspect", "updater"});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, c.out.empty() ? 1 : 0);
    EXPECT_EQ(run.err,
              c.out.empty() ? "glenvarrow-release: updater: not a GlenvarrowUpdater build\n" : "");
  }
  // The tool holds the marker only in halves.
  const ProgramRun tool = Tool(dir, {"inspect", GLV_GLENVARROW_RELEASE_PATH});
  EXPECT_EQ(tool.err, "glenvarrow-release: " + std::string(GLV_GLENVARROW_RELEASE_PATH) +
                          ": not a GlenvarrowUpdater build\n");
}

constexpr char kThisBuild[] = "the GlenvarrowUpdater.exe in this build";

// pack holds the build's updater to the key that the next release will be signed with, and
// writes nothing when it would not take it.
TEST(UpdaterTrustTest, PackRefusesAnUpdaterThatWouldStrandPlayers) {
  const std::string test_key = TestPublicKey();
  const struct {
    const char* name;
    std::string updater;
    std::vector<std::string> extra;
    std::string err;  // empty: packed
  } cases[] = {
      {"another key",
       FakeUpdater(kOtherKey),
       {},
       std::string(kThisBuild) + " trusts " + kOtherKey + ", not the signing key " + test_key +
           ": players who install it could never take another update signed with " + test_key},
      {"no key",
       FakeUpdater(""),
       {},
       std::string(kThisBuild) + " trusts no key, not the signing key " + test_key +
           ": players who install it could never take another update signed with " + test_key},
      {"not an updater",
       "the new updater",
       {},
       std::string(kThisBuild) +
           " is not a GlenvarrowUpdater build: players who install it could never take another "
           "update"},
      {"rotated to a key that is not the updater's",
       FakeUpdater(kOtherKey),
       {"--rotate-to", kThirdKey},
       std::string(kThisBuild) + " trusts " + kOtherKey + ", not the new key " + kThirdKey +
           " given with --rotate-to: players who install it could never take another update "
           "signed with " +
           kThirdKey},
      {"rotated to the signing key itself",
       FakeUpdater(test_key),
       {"--rotate-to", test_key},
       "--rotate-to gives the signing key's own public key: there is nothing to rotate"},
      {"rotated to a key that is no key",
       FakeUpdater(kOtherKey),
       {"--rotate-to", "abc"},
       "--rotate-to: not an Ed25519 public key: \"abc\""},
      {"the signing key", FakeUpdater(test_key), {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteGameBuild(dir.Sub("build"));
    WriteFileOrDie(dir.Sub("build/GlenvarrowUpdater.exe"), c.updater);
    WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
    std::vector<std::string> args = PackArgs("a.zip", "a.json");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun run = Tool(dir, args);
    if (c.err.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(fs::exists(testing::Utf8Path(dir.Sub("a.json"))));
      continue;
    }
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "glenvarrow-release: " + c.err + "\n");
    EXPECT_EQ(run.out, "");
    for (const char* left : {"a.zip", "a.zip.part", "a.json"}) {
      EXPECT_FALSE(fs::exists(testing::Utf8Path(dir.Sub(left)))) << left;
    }
  }
}

// A rotation release: signed with today's key, its updater trusting the new key, and the tool
// saying what that means.
TEST(UpdaterTrustTest, PackAndSignRotateToANewKeyOnPurpose) {
  TempDir dir;
  WriteGameBuild(dir.Sub("build"));
  WriteFileOrDie(dir.Sub("build/GlenvarrowUpdater.exe"), FakeUpdater(kOtherKey));
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  WriteFileOrDie(dir.Sub("new.pub"), kOtherKey + "\n");
  std::vector<std::string> args = PackArgs("a.zip", "a.json");
  args.insert(args.end(), {"--rotate-to", "new.pub"});
  const ProgramRun pack = Tool(dir, args);
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  const std::string notice =
      "glenvarrow-release: this release rotates the release key: players who install it trust " +
      kOtherKey + " alone from then on; sign every later release with it\n";
  EXPECT_EQ(WithoutLines(pack.err, kWarning), notice);
  const ProgramRun verify = Tool(dir, {"verify", "--key", TestPublicKey(), "a.json"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;

  // sign holds the Windows package it is given to the same rule.
  const std::vector<std::string> sign = {"sign",
                                         "--key",
                                         kTestKey,
                                         "--out",
                                         "s.json",
                                         "--id",
                                         "r",
                                         "--version",
                                         "1",
                                         "--sequence",
                                         "3",
                                         "--package",
                                         "windows=https://packages.invalid/w.zip,a.zip",
                                         "--package",
                                         "macos=https://packages.invalid/m.zip,mac.zip"};
  const ProgramRun refused = Tool(dir, sign);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(WithoutLines(refused.err, kWarning),
            "glenvarrow-release: the GlenvarrowUpdater.exe in a.zip trusts " + kOtherKey +
                ", not the signing key " + TestPublicKey() +
                ": players who install it could never take another update "
                "signed with " +
                TestPublicKey() + "\n");
  EXPECT_FALSE(fs::exists(testing::Utf8Path(dir.Sub("s.json"))));
  std::vector<std::string> rotating = sign;
  rotating.insert(rotating.end(), {"--rotate-to", kOtherKey});
  const ProgramRun rotated = Tool(dir, rotating);
  EXPECT_EQ(rotated.exit_code, 0) << rotated.err;
  EXPECT_EQ(WithoutLines(rotated.err, kWarning), notice);
  EXPECT_TRUE(fs::exists(testing::Utf8Path(dir.Sub("s.json"))));
}

}  // namespace
}  // namespace glv::publisher
