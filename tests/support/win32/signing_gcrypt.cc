// Signing with the test key for the Windows test build, where OpenSSL is not available: through
// the publisher's tool's own key handling (libgcrypt). The updater's verification is a separate
// path (its own key checks, its own S-expressions); the known-answer vectors of RFC 8032 and
// the OpenSSL round trips of the Linux build keep both honest.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "keys.h"
#include "release/gcrypt_init.h"
#include "support/signing.h"

namespace glv::testing {

std::string SignWithTestKey(std::string_view message) {
  static const Result<keys::PrivateKey> key =
      keys::ParsePrivateKeyPem(TestDataFile("test_ed25519.pem"), "tests/data/test_ed25519.pem");
  if (!key.ok()) {
    ADD_FAILURE() << key.error().message();
    return std::string();
  }
  Result<std::string> signature = key->Sign(message);
  if (!signature.ok()) {
    ADD_FAILURE() << signature.error().message();
    return std::string();
  }
  return *signature;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[32];
  EXPECT_TRUE(release::InitGcrypt());
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace glv::testing
