// Runs the built glenvarrow-release and the openssl command as processes, to show that keys
// and signatures pass both ways between them and the updater's verification. What the tool
// does the same on every platform is in glenvarrow_release_tool_test.cc.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "release/base64.h"
#include "release/digest.h"
#include "release/verify.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace glv::release {
namespace {

using testing::ReadFileOrMissing;
using testing::TempDir;
using testing::WriteFileOrDie;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `command` through the shell in `dir`, capturing both output streams.
Outcome Shell(const TempDir& dir, const std::string& command) {
  const std::string out = dir.Sub("stdout.txt");
  const std::string err = dir.Sub("stderr.txt");
  const int raw = std::system(
      ("cd " + Quote(dir.path()) + " && " + command + " >" + Quote(out) + " 2>" + Quote(err))
          .c_str());
  Outcome run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadFileOrMissing(out);
  run.err = ReadFileOrMissing(err);
  return run;
}

std::string Tool() { return Quote(GLV_GLENVARROW_RELEASE_PATH); }
std::string OpenSsl() { return Quote(GLV_OPENSSL_PATH); }

// The raw public key of a PEM key file, as Base64, as openssl sees it.
std::string OpenSslPublicKey(const TempDir& dir, const std::string& pem) {
  const Outcome run = Shell(dir, OpenSsl() + " pkey -in " + Quote(pem) +
                                     " -pubout -outform DER -out " + Quote(dir.Sub("pub.der")));
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string der = ReadFileOrMissing(dir.Sub("pub.der"));
  return der.size() >= 32 ? EncodeBase64(der.substr(der.size() - 32)) : "";
}

std::string WriteJson(const Release& r) {
  json::Writer w;
  WriteRelease(w, r);
  return w.Take();
}

TEST(GlenvarrowReleaseTest, KeygenWritesAPrivateKeyOpenSslReadsAndPrintsOnlyThePublicKey) {
  TempDir dir;
  const Outcome run = Shell(dir, Tool() + " keygen key.pem");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string pem = ReadFileOrMissing(dir.Sub("key.pem"));
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
  const std::string pem_body = pem.substr(28, pem.find("\n-----END") - 28);
  EXPECT_EQ(run.out.find(pem_body), std::string::npos);
  EXPECT_EQ(run.out, OpenSslPublicKey(dir, "key.pem") + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(std::filesystem::status(dir.Sub("key.pem")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const Outcome again = Shell(dir, Tool() + " keygen key.pem");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("key.pem")), pem);
}

TEST(GlenvarrowReleaseTest, SignFromFlagsTakesSizeAndDigestFromTheFilesAndOpenSslVerifies) {
  TempDir dir;
  const Outcome keygen = Shell(dir, Tool() + " keygen key.pem");
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  const std::string public_key = keygen.out;
  // The Windows package is checked as the updater extracts it, so it must be a real one.
  const std::string windows_zip = testing::ZipBuilder()
                                      .File("Glenvarrow.exe", "game")
                                      .File("Glenvarrow.pck", "pack")
                                      .File("GlenvarrowUpdater.exe", "updater")
                                      .Build();
  WriteFileOrDie(dir.Sub("windows.zip"), windows_zip);
  WriteFileOrDie(dir.Sub("macos.zip"), std::string(1000000, 'a'));

  const Outcome sign = Shell(dir, Tool() +
                                      " sign --key key.pem --out release.json --id glenvarrow-2 "
                                      "--version 2.0.1 --sequence=12 "
                                      "--package 'windows=https://h.invalid/get?f=w,z,windows.zip' "
                                      "--package macos=https://h.invalid/m.zip,macos.zip");
  ASSERT_EQ(sign.status, 0) << sign.err;

  Release expected;
  expected.ID = "glenvarrow-2";
  expected.Sequence = 12;
  expected.Version = "2.0.1";
  auto windows_file = platform::RealFileSystem().OpenRead(dir.Sub("windows.zip"));
  ASSERT_TRUE(windows_file.ok());
  expected.Packages["windows"] = {"https://h.invalid/get?f=w,z", *Digest(**windows_file),
                                  static_cast<int64_t>(windows_zip.size())};
  expected.Packages["macos"] = {"https://h.invalid/m.zip",
                                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                                1000000};
  const std::string envelope = ReadFileOrMissing(dir.Sub("release.json"));
  const Result<Release> verified = VerifyWithKey(envelope, public_key);
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(WriteJson(*verified), WriteJson(expected));
  EXPECT_EQ(sign.out, WriteJson(expected) + "\n");

  // The payload is the release exactly as written, and openssl accepts our signature.
  const Result<Envelope> parts = ParseEnvelope(envelope);
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(*DecodeBase64(parts->Payload), WriteJson(expected));
  WriteFileOrDie(dir.Sub("payload.bin"), *DecodeBase64(parts->Payload));
  WriteFileOrDie(dir.Sub("sig.bin"), *DecodeBase64(parts->Signature));
  ASSERT_EQ(Shell(dir, OpenSsl() + " pkey -in key.pem -pubout -out pub.pem").status, 0);
  const Outcome openssl_verify = Shell(dir, OpenSsl() +
                                                " pkeyutl -verify -rawin -pubin -inkey pub.pem "
                                                "-in payload.bin -sigfile sig.bin");
  EXPECT_EQ(openssl_verify.status, 0) << openssl_verify.out << openssl_verify.err;

  // The tool's own verify accepts the key as text, as a PEM public key and as a PEM private key.
  WriteFileOrDie(dir.Sub("pub.txt"), public_key);
  for (const std::string& key : {Quote(public_key.substr(0, 44)), std::string("pub.txt"),
                                 std::string("pub.pem"), std::string("key.pem")}) {
    SCOPED_TRACE(key);
    const Outcome verify = Shell(dir, Tool() + " verify --key " + key + " release.json");
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, WriteJson(expected) + "\n");
  }
}

TEST(GlenvarrowReleaseTest, OpenSslKeysAndSignaturesVerifyInTheUpdater) {
  TempDir dir;
  ASSERT_EQ(Shell(dir, OpenSsl() + " genpkey -algorithm ed25519 -out key.pem").status, 0);
  ASSERT_EQ(Shell(dir, OpenSsl() + " pkey -in key.pem -pubout -out pub.pem").status, 0);
  const std::string public_key = OpenSslPublicKey(dir, "key.pem");
  // Pretty-printed on purpose: the bytes are signed and parsed as they stand.
  const std::string json =
      "{\n  \"id\": \"r\",\n  \"sequence\": 1,\n  \"version\": \"1\",\n  \"packages\": {\n"
      "    \"windows\": {\"url\": \"https://h.invalid/w.zip\", \"sha256\": \"" +
      std::string(64, '0') +
      "\", \"size\": 10},\n"
      "    \"macos\": {\"url\": \"https://h.invalid/m.zip\", \"sha256\": \"" +
      std::string(64, '1') + "\", \"size\": 20}\n  }\n}\n";
  WriteFileOrDie(dir.Sub("release.json"), json);

  const Outcome sign = Shell(dir, OpenSsl() +
                                      " pkeyutl -sign -rawin -inkey key.pem -in release.json "
                                      "-out sig.bin");
  ASSERT_EQ(sign.status, 0) << sign.err;
  const std::string envelope = "{\"payload\":\"" + EncodeBase64(json) + "\",\"signature\":\"" +
                               EncodeBase64(ReadFileOrMissing(dir.Sub("sig.bin"))) + "\"}";
  const Result<Release> verified = VerifyWithKey(envelope, public_key);
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(verified->ID, "r");

  // The tool signs a given file byte for byte with an openssl-made key.
  const Outcome tool_sign =
      Shell(dir, Tool() + " sign --key key.pem --release release.json --out envelope.json");
  ASSERT_EQ(tool_sign.status, 0) << tool_sign.err;
  const Result<Envelope> parts = ParseEnvelope(ReadFileOrMissing(dir.Sub("envelope.json")));
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(*DecodeBase64(parts->Payload), json);
  EXPECT_EQ(Shell(dir, Tool() + " verify --key pub.pem envelope.json").status, 0);
}

}  // namespace
}  // namespace glv::release
