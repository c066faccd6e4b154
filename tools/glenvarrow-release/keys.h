// The studio's Ed25519 key pair as the publisher's tool keeps it: the private key in a PKCS#8
// PEM file (the form OpenSSL and most signing tools read), the public key as the updater holds
// it (32 raw bytes, Base64 in the build). Signing goes through libgcrypt, on every platform.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace glv::keys {

inline constexpr size_t kSeedSize = 32;

// An Ed25519 private key: its 32-byte seed, and the public key that follows from it. The
// seed is wiped when the key is destroyed.
class PrivateKey {
 public:
  // Fails when libgcrypt is unusable or `seed` is not 32 bytes.
  static Result<PrivateKey> FromSeed(std::string_view seed);
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  ~PrivateKey();

  const std::string& public_key() const { return public_key_; }  // 32 raw bytes
  // The secret itself (32 bytes): only for looking for it where it must not be.
  const std::string& seed() const { return seed_; }
  // The 64-byte Ed25519 signature of `message` (pure Ed25519: no pre-hash, no context).
  Result<std::string> Sign(std::string_view message) const;
  // The key as a PKCS#8 PEM file: "-----BEGIN PRIVATE KEY-----", one line of Base64, the end
  // line, each with "\n".
  std::string ToPem() const;

 private:
  PrivateKey(std::string seed, std::string public_key)
      : seed_(std::move(seed)), public_key_(std::move(public_key)) {}
  std::string seed_;
  std::string public_key_;
};

// A new key from the operating system's secure random generator.
Result<PrivateKey> GenerateKey();

// The private key of a PKCS#8 PEM file named `name`: fails with "<name>: not a PEM private
// key" or "<name>: not an Ed25519 private key". Line ends may be "\n" or "\r\n".
Result<PrivateKey> ParsePrivateKeyPem(std::string_view pem, const std::string& name);

// The 32 raw bytes of a PEM public key ("-----BEGIN PUBLIC KEY-----", SubjectPublicKeyInfo):
// fails with "<name>: not a PEM public key" or "<name>: not an Ed25519 public key".
Result<std::string> ParsePublicKeyPem(std::string_view pem, const std::string& name);

// Overwrites `secret` with zeros in a way the compiler keeps.
void Wipe(std::string& secret);

}  // namespace glv::keys
