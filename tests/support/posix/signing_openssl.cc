// Signing through OpenSSL, independent of the libgcrypt code that the updater verifies with.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "release/base64.h"
#include "support/signing.h"

namespace glv::testing {
namespace {

// Loaded once; lives for the whole test program.
EVP_PKEY* TestPrivateKey() {
  // The initializer runs on the first call only. A null result is kept as well, so later calls do
  // not try to read the key again.
  static EVP_PKEY* const key = [] {
    const std::string pem = TestDataFile("test_ed25519.pem");
    // The BIO reads from `pem` without copying it, so the string must outlive the BIO.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* k = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return k;
  }();
  return key;
}

}  // namespace

std::string SignWithTestKey(std::string_view message) {
  EVP_PKEY* key = TestPrivateKey();
  if (key == nullptr) {
    ADD_FAILURE() << "cannot read tests/data/test_ed25519.pem";
    // The failure is recorded without stopping the test; the caller receives an empty signature.
    return std::string();
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  // In and out: the buffer's capacity goes in and the length written comes back, which must be 64,
  // the fixed size of an Ed25519 signature.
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

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0xAF gives 10, 'a', then 15, 'f'. The 32 digest bytes become 64
    // characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace glv::testing
