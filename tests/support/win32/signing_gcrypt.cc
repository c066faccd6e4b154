// Signing with the test key through libgcrypt, for the Windows test build, where OpenSSL is
// not available. The updater's verification is a separate path (its own key checks, its own
// S-expressions); the known-answer vectors of RFC 8032 keep both honest.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "release/base64.h"
#include "release/gcrypt_init.h"
#include "support/signing.h"

namespace glv::testing {
namespace {

// An Ed25519 private key in PKCS#8 DER is this fixed header followed by the 32-byte seed.
constexpr std::string_view kPkcs8Ed25519Header(
    "\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);

// The seed of tests/data/test_ed25519.pem, or "" when the file is not such a key.
std::string TestSeed() {
  const std::string pem = TestDataFile("test_ed25519.pem");
  const std::string begin = "-----BEGIN PRIVATE KEY-----";
  const size_t start = pem.find(begin);
  const size_t end = pem.find("-----END PRIVATE KEY-----");
  if (start == std::string::npos || end == std::string::npos) return "";
  std::string base64;
  for (char c : pem.substr(start + begin.size(), end - start - begin.size())) {
    if (c != '\n' && c != '\r') base64 += c;
  }
  Result<std::string> der = release::DecodeBase64(base64);
  if (!der.ok() || der->size() != 48 || !der->starts_with(kPkcs8Ed25519Header)) return "";
  return der->substr(16);
}

}  // namespace

std::string SignWithTestKey(std::string_view message) {
  static const std::string seed = TestSeed();
  if (seed.size() != 32 || !release::InitGcrypt()) {
    ADD_FAILURE() << "cannot read tests/data/test_ed25519.pem";
    return std::string();
  }
  gcry_sexp_t key = nullptr;
  gcry_sexp_t data = nullptr;
  gcry_sexp_t signature = nullptr;
  std::string out;
  if (gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                      static_cast<int>(seed.size()), seed.data()) == 0 &&
      gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) == 0 &&
      gcry_pk_sign(&signature, data, key) == 0) {
    for (const char* part : {"r", "s"}) {
      gcry_sexp_t token = gcry_sexp_find_token(signature, part, 0);
      size_t n = 0;
      const char* bytes = token ? gcry_sexp_nth_data(token, 1, &n) : nullptr;
      if (bytes != nullptr && n == 32) out.append(bytes, n);
      gcry_sexp_release(token);
    }
  }
  gcry_sexp_release(key);
  gcry_sexp_release(data);
  gcry_sexp_release(signature);
  if (out.size() != 64) {
    ADD_FAILURE() << "signing with the test key failed";
    return std::string();
  }
  return out;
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
