// Signing through OpenSSL, independent of the libgcrypt code that the updater verifies with.
#include "support/signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/json.h"
#include "release/base64.h"

namespace glv::testing {
namespace {

std::string DataFile(const std::string& name) {
  std::ifstream in(std::string(GLV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Loaded once; lives for the whole test program.
EVP_PKEY* TestPrivateKey() {
  static EVP_PKEY* const key = [] {
    const std::string pem = DataFile("test_ed25519.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* k = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return k;
  }();
  return key;
}

}  // namespace

std::string TestPublicKey() {
  std::string key = DataFile("test_ed25519.pub");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  EXPECT_EQ(key.size(), 44u) << "tests/data/test_ed25519.pub is missing or malformed";
  return key;
}

std::string SignWithTestKey(std::string_view message) {
  EVP_PKEY* key = TestPrivateKey();
  if (key == nullptr) {
    ADD_FAILURE() << "cannot read tests/data/test_ed25519.pem";
    return std::string();
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  size_t size = signature.size();
  // Ed25519 signs the message itself: no digest is named.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != 64) {
    ADD_FAILURE() << "signing with the test key failed";
    return std::string();
  }
  return signature;
}

std::string SignedEnvelope(std::string_view release_json) {
  return "{\"payload\":\"" + release::EncodeBase64(release_json) + "\",\"signature\":\"" +
         release::EncodeBase64(SignWithTestKey(release_json)) + "\"}";
}

release::Release TestRelease(const release::Package& windows) {
  release::Release r;
  r.ID = "test-release";
  r.Sequence = 1;
  r.Version = "1.0.0";
  r.Packages["windows"] = windows;
  r.Packages["macos"] =
      release::Package{"https://packages.invalid/macos.zip", std::string(64, 'a'), 1};
  return r;
}

std::string ReleaseJson(const release::Release& r) {
  json::Writer w;
  release::WriteRelease(w, r);
  return w.Take();
}

}  // namespace glv::testing
