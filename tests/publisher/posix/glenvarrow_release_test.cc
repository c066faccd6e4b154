// Runs the built glenvarrow-release and the openssl command as processes, to show that keys
// and signatures pass both ways between them and the updater's verification. What the tool
// does the same on every platform is in glenvarrow_release_tool_test.cc.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "release/base64.h"
#include "release/verify.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace glv::publisher {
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
  return der.size() >= 32 ? release::EncodeBase64(der.substr(der.size() - 32)) : "";
}

// The tool's key file is one that openssl reads, with the public key the tool printed, made
// 0600; what the tool signs with it openssl verifies, and openssl's form of the public key the
// tool's verify takes.
TEST(GlenvarrowReleaseTest, KeygenKeysAndSignaturesPassToOpenSsl) {
  TempDir dir;
  const Outcome run = Shell(dir, Tool() + " keygen key.pem");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, OpenSslPublicKey(dir, "key.pem") + "\n");
  EXPECT_EQ(std::filesystem::status(dir.Sub("key.pem")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string payload =
      testing::ReleaseJson(testing::TestRelease({"https://h.invalid/w", std::string(64, 'a'), 1}));
  WriteFileOrDie(dir.Sub("release.json"), payload);
  const Outcome sign =
      Shell(dir, Tool() + " sign --key key.pem --release release.json --out envelope.json");
  ASSERT_EQ(sign.status, 0) << sign.err;
  const Result<records::Envelope> parts =
      records::ParseEnvelope(ReadFileOrMissing(dir.Sub("envelope.json")));
  ASSERT_TRUE(parts.ok());
  WriteFileOrDie(dir.Sub("sig.bin"), *release::DecodeBase64(parts->Signature));
  ASSERT_EQ(Shell(dir, OpenSsl() + " pkey -in key.pem -pubout -out pub.pem").status, 0);
  const Outcome openssl_verify = Shell(dir, OpenSsl() +
                                                " pkeyutl -verify -rawin -pubin -inkey pub.pem "
                                                "-in release.json -sigfile sig.bin");
  EXPECT_EQ(openssl_verify.status, 0) << openssl_verify.out << openssl_verify.err;
  EXPECT_EQ(Shell(dir, Tool() + " verify --key pub.pem envelope.json").status, 0);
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
  const std::string envelope = "{\"payload\":\"" + release::EncodeBase64(json) +
                               "\",\"signature\":\"" +
                               release::EncodeBase64(ReadFileOrMissing(dir.Sub("sig.bin"))) + "\"}";
  const Result<records::Release> verified = release::VerifyWithKey(envelope, public_key);
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(verified->ID, "r");

  // The tool signs a given file byte for byte with an openssl-made key.
  const Outcome tool_sign =
      Shell(dir, Tool() + " sign --key key.pem --release release.json --out envelope.json");
  ASSERT_EQ(tool_sign.status, 0) << tool_sign.err;
  const Result<records::Envelope> parts =
      records::ParseEnvelope(ReadFileOrMissing(dir.Sub("envelope.json")));
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(*release::DecodeBase64(parts->Payload), json);
  EXPECT_EQ(Shell(dir, Tool() + " verify --key pub.pem envelope.json").status, 0);
}

}  // namespace
}  // namespace glv::publisher
