// The built glenvarrow-release as a publisher runs it, the same on Linux and on Windows: its
// keys and signatures, the package it packs (byte for byte the same on both), and its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keys.h"
#include "publisher/glenvarrow_release_fixture.h"
#include "release/base64.h"
#include "release/verify.h"
#include "support/signing.h"
#include "support/trust_slot.h"
#include "support/zip_builder.h"

namespace glv::publisher {
namespace {

namespace fs = std::filesystem;
using glv::testing::ProgramRun;
using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::Utf8Path;
using glv::testing::WriteFileOrDie;

std::string WriteJson(const records::Release& r) {
  json::Writer w;
  records::WriteRelease(w, r);
  return w.Take();
}

TEST(GlenvarrowReleaseToolTest, KeygenSignAndVerifyAgreeWithTheUpdater) {
  TempDir dir;
  const ProgramRun keygen = Tool(dir, {"keygen", "key.pem"});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  EXPECT_EQ(keygen.err, "");
  // The PKCS#8 form of an Ed25519 key, one line of Base64, "\n" line ends on every platform;
  // the public key printed is the one that follows from it, and the seed is not printed.
  const std::string pem = ReadFileOrMissing(dir.Sub("key.pem"));
  ASSERT_EQ(pem.size(), 28u + 64 + 26 + 1);
  EXPECT_EQ(pem.substr(0, 49), "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEI");
  EXPECT_EQ(pem.substr(92), "\n-----END PRIVATE KEY-----\n");
  const Result<keys::PrivateKey> key = keys::ParsePrivateKeyPem(pem, "key.pem");
  ASSERT_TRUE(key.ok()) << key.error().message();
  const std::string public_key = release::EncodeBase64(key->public_key());
  EXPECT_EQ(keygen.out, public_key + "\n");
  EXPECT_EQ(keygen.out.find(pem.substr(28, 64)), std::string::npos);

  // Never over an existing file.
  const ProgramRun again = Tool(dir, {"keygen", "key.pem"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("key.pem")), pem);

  // The Windows package is checked as the updater extracts it, so it must be a real one.
  const std::string windows_zip =
      testing::ZipBuilder()
          .File("Glenvarrow.exe", "game")
          .File("Glenvarrow.pck", "pack")
          .File("GlenvarrowUpdater.exe", testing::FakeUpdater(public_key))
          .Build();
  WriteFileOrDie(dir.Sub("windows.zip"), windows_zip);
  WriteFileOrDie(dir.Sub("macos.zip"), std::string(1000000, 'a'));
  const ProgramRun sign = Tool(dir, {"sign", "--key", "key.pem", "--out", "release.json", "--id",
                                     "glenvarrow-2", "--version", "2.0.1", "--sequence=12",
                                     "--package", "windows=https://h.invalid/get?f=w,z,windows.zip",
                                     "--package", "macos=https://h.invalid/m.zip,macos.zip"});
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  records::Release expected;
  expected.ID = "glenvarrow-2";
  expected.Sequence = 12;
  expected.Version = "2.0.1";
  expected.Packages["windows"] = {"https://h.invalid/get?f=w,z", Sha256Of(dir.Sub("windows.zip")),
                                  static_cast<int64_t>(windows_zip.size())};
  expected.Packages["macos"] = {"https://h.invalid/m.zip",
                                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                                1000000};
  const std::string envelope = ReadFileOrMissing(dir.Sub("release.json"));
  const Result<records::Release> verified = release::VerifyWithKey(envelope, public_key);
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(WriteJson(*verified), WriteJson(expected));
  EXPECT_EQ(sign.out, WriteJson(expected) + "\n");
  const Result<records::Envelope> parts = records::ParseEnvelope(envelope);
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(*release::DecodeBase64(parts->Payload), WriteJson(expected));

  // verify takes the key as text, in a file, as a PEM public key and as the private key.
  WriteFileOrDie(dir.Sub("pub.txt"), public_key);
  WriteFileOrDie(dir.Sub("pub.pem"),
                 "-----BEGIN PUBLIC KEY-----\r\n" +
                     release::EncodeBase64(std::string("\x30\x2a\x30\x05\x06\x03\x2b"
                                                       "\x65\x70\x03\x21\x00",
                                                       12) +
                                           key->public_key()) +
                     "\r\n-----END PUBLIC KEY-----\r\n");
  for (const std::string& given :
       {public_key, std::string("pub.txt"), std::string("pub.pem"), std::string("key.pem")}) {
    SCOPED_TRACE(given);
    const ProgramRun verify = Tool(dir, {"verify", "--key", given, "release.json"});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.out, WriteJson(expected) + "\n");
  }
}

// The test key signs exactly as the test support's independent signer does: Ed25519 is
// deterministic, so the same key and message give the same signature with any library.
TEST(GlenvarrowReleaseToolTest, SignsTheGivenBytesAsTheReferenceSignerDoes) {
  TempDir dir;
  const std::string json =
      "{\n  \"id\": \"r\",\n  \"sequence\": 1,\n  \"version\": \"1\",\n"
      "  \"packages\": {}\n}\n";
  WriteFileOrDie(dir.Sub("release.json"), json);
  // The updater refuses a release without packages, and so the tool signs nothing.
  const ProgramRun refused =
      Tool(dir, {"sign", "--key", kTestKey, "--release", "release.json", "--out", "e.json"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "glenvarrow-release: the updater would refuse this release: invalid macos package\n");

  const std::string valid =
      testing::ReleaseJson(testing::TestRelease({"https://h.invalid/w", std::string(64, 'a'), 1}));
  WriteFileOrDie(dir.Sub("release.json"), valid);
  const ProgramRun run =
      Tool(dir, {"sign", "--key", kTestKey, "--release", "release.json", "--out", "e.json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("e.json")), testing::SignedEnvelope(valid));
}

// A build of 0644 files packs to the same bytes on Linux and on Windows (where every file
// that is not read-only counts as 0644), and with the same envelope: the digests below are
// the Linux tool's, and both builds' tests hold the tool to them.
TEST(GlenvarrowReleaseToolTest, PackGivesTheSameBytesOnEveryPlatform) {
  TempDir dir;
  const std::string build = dir.Sub("build");
  std::string pack;
  for (int i = 0; i < 5000; ++i) pack += "level " + std::to_string(i % 31) + " ";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Glenvarrow.exe", "the new game"},
      {"Glenvarrow.pck", pack},
      {"GlenvarrowUpdater.exe", testing::FakeUpdater(testing::TestPublicKey())},
      {"data/levels/\xc3\xa9t\xc3\xa9.dat", "summer"},
      {"zz/empty", ""},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = build + "/" + name;
    fs::create_directories(Utf8Path(path).parent_path());
    WriteFileOrDie(path, bytes);
    fs::permissions(Utf8Path(path), fs::perms(0644), fs::perm_options::replace);
  }
  fs::create_directories(Utf8Path(build + "/nothing/inside"));
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");

  const ProgramRun run =
      Tool(dir, {"pack", "--dir", "build", "--zip", "w.zip", "--key", kTestKey, "--out",
                 "release.json", "--id", "glenvarrow-2", "--version", "2.0", "--sequence", "2",
                 "--windows-url", "https://packages.invalid/w.zip", "--package",
                 "macos=https://packages.invalid/m.zip,mac.zip"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Sha256Of(dir.Sub("w.zip")),
            "31f9f599241a9d2fe4d1cacf2c8f2bf01ba219e4ef97604d2e0265194f6716dc");
  EXPECT_EQ(Sha256Of(dir.Sub("w.zip.idx")),
            "c0469f6b985936a3b98f753bc4cca5fefcc2b4780b03e8a85bdf7a208ba9338a");
  EXPECT_EQ(Sha256Of(dir.Sub("release.json")),
            "820ad2d5ee6ddaa985a1b9d43ffe8eef6994b869552027bb2bf8caa6069b56c7");
}

TEST(GlenvarrowReleaseToolTest, FailuresExitNonZeroWithAMessageAndWriteNothing) {
  TempDir dir;
  ASSERT_EQ(Tool(dir, {"keygen", "key.pem"}).exit_code, 0);
  WriteFileOrDie(dir.Sub("w.zip"), "w");
  WriteFileOrDie(dir.Sub("not-a-key.pem"),
                 "-----BEGIN PRIVATE KEY-----\n!\n"
                 "-----END PRIVATE KEY-----\n");
  // A PKCS#8 key of another algorithm (X25519).
  WriteFileOrDie(dir.Sub("x25519.pem"),
                 "-----BEGIN PRIVATE KEY-----\n"
                 "MC4CAQAwBQYDK2VuBCIEIKe8lXQ9mKvJ0rZgWzq1bE3p7n2c4yD6hS0fT5uA1xVw\n"
                 "-----END PRIVATE KEY-----\n");
  WriteFileOrDie(dir.Sub("signed.json"),
                 testing::SignedEnvelope(testing::ReleaseJson(
                     testing::TestRelease({"https://h.invalid/w", std::string(64, 'a'), 1}))));
  const std::vector<std::string> sign = {"sign", "--key", "key.pem",   "--out", "out.json",
                                         "--id", "r",     "--version", "1"};
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"no command", {}, 2, "glenvarrow-release: no command given\nusage:"},
      {"unknown command", {"publish"}, 2, "glenvarrow-release: unknown command \"publish\"\n"},
      {"unknown flag",
       {"verify", "--kye", "k", "signed.json"},
       2,
       "glenvarrow-release: unknown flag --kye"},
      {"keygen without a file", {"keygen"}, 2, "glenvarrow-release: keygen takes exactly one"},
      {"sign without packages", with(sign, {"--sequence", "1"}), 2,
       "glenvarrow-release: sign needs --package\n"},
      {"release with fields",
       {"sign", "--key", "key.pem", "--out", "out.json", "--release", "x", "--id", "r"},
       2,
       "glenvarrow-release: --release cannot be combined"},
      {"bad sequence",
       with(sign, {"--sequence", "1x", "--package", "windows=https://h.invalid/w,w.zip"}), 1,
       "glenvarrow-release: --sequence must be a whole number, not \"1x\"\n"},
      {"release the updater would refuse",
       with(sign, {"--sequence", "1", "--package", "windows=https://h.invalid/w,w.zip"}), 1,
       "glenvarrow-release: the updater would refuse this release: invalid macos package\n"},
      {"missing package file",
       with(sign, {"--sequence", "1", "--package", "windows=https://h.invalid/w,missing.zip"}), 1,
       "glenvarrow-release: "},
      {"package without a file",
       with(sign, {"--sequence", "1", "--package", "windows=https://h.invalid/w"}), 1,
       "glenvarrow-release: --package must be <platform>=<url>,<file>"},
      {"a key file that is not PEM",
       {"sign", "--key", "not-a-key.pem", "--out", "out.json", "--release", "signed.json"},
       1,
       "glenvarrow-release: not-a-key.pem: not a PEM private key\n"},
      {"a key of another algorithm",
       {"sign", "--key", "x25519.pem", "--out", "out.json", "--release", "signed.json"},
       1,
       "glenvarrow-release: x25519.pem: not an Ed25519 private key\n"},
      {"signed with another key",
       {"verify", "--key", "key.pem", "signed.json"},
       1,
       "glenvarrow-release: release signature is not trusted\n"},
      {"not a key",
       {"verify", "--key", "!", "signed.json"},
       1,
       "glenvarrow-release: invalid official public key\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Tool(dir, c.args);
    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Utf8Path(dir.Sub("out.json"))));
  }
}

}  // namespace
}  // namespace glv::publisher
