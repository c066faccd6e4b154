// Envelopes and releases signed with the test key; the signing itself is the backend's.
#include "support/signing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "release/base64.h"

namespace glv::testing {

// Turns a release into a signed document: ReleaseJson writes the payload, and SignedEnvelope signs
// those exact bytes and wraps payload and signature in JSON. The public key comes from the test
// data directory; an unreadable file gives an empty string, which TestPublicKey reports through
// its length check.
std::string TestDataFile(const std::string& name) {
  std::ifstream in(std::string(GLV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string TestPublicKey() {
  std::string key = TestDataFile("test_ed25519.pub");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  EXPECT_EQ(key.size(), 44u) << "tests/data/test_ed25519.pub is missing or malformed";
  return key;
}

std::string SignedEnvelope(std::string_view release_json) {
  // The signature covers the raw JSON, not its Base64 text. Base64 has no quotes or backslashes,
  // so both values go in unescaped.
  return "{\"payload\":\"" + release::EncodeBase64(release_json) + "\",\"signature\":\"" +
         release::EncodeBase64(SignWithTestKey(release_json)) + "\"}";
}

records::Release TestRelease(const records::Package& windows) {
  records::Release r;
  r.ID = "test-release";
  r.Sequence = 1;
  r.Version = "1.0.0";
  r.Packages["windows"] = windows;
  r.Packages["macos"] =
      records::Package{"https://packages.invalid/macos.zip", std::string(64, 'a'), 1};
  return r;
}

std::string ReleaseJson(const records::Release& r) {
  json::Writer w;
  records::WriteReleasePayload(w, r);
  return w.Take();
}

}  // namespace glv::testing
