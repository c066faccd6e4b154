// The two DER forms an Ed25519 key takes in PEM files (RFC 8410) are fixed byte strings up to
// the key's 32 bytes, so they are matched and written whole rather than parsed.
#include "keys.h"

#include <gcrypt.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "publisher/publisher.h"
#include "release/base64.h"
#include "release/gcrypt_init.h"

namespace glv::keys {
namespace {

// PrivateKeyInfo { version 0, AlgorithmIdentifier { id-Ed25519 }, OCTET STRING { OCTET
// STRING { seed } } }, up to the seed.
constexpr std::string_view kPkcs8Prefix(
    "\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
// SubjectPublicKeyInfo { AlgorithmIdentifier { id-Ed25519 }, BIT STRING { key } }, up to the
// key.
constexpr std::string_view kSpkiPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

Error GcryptError(const std::string& what, gcry_error_t code) {
  return Error(what + ": " + gcry_strerror(code));
}

Result<Sexp> KeySexp(std::string_view seed) {
  if (!release::InitGcrypt()) return Error("libgcrypt is older than the tool was built for");
  gcry_sexp_t key = nullptr;
  const gcry_error_t code =
      gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                      static_cast<int>(seed.size()), seed.data());
  if (code != 0) return GcryptError("cannot load the private key", code);
  return Sexp(key);
}

// The DER inside a PEM block labelled `label`, or "" when there is none or it is not Base64.
std::string PemBody(std::string_view pem, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const size_t start = pem.find(begin);
  if (start == std::string_view::npos) return "";
  const size_t stop = pem.find(end, start + begin.size());
  if (stop == std::string_view::npos) return "";
  const std::string_view body = pem.substr(start + begin.size(), stop - start - begin.size());
  Result<std::string> der = release::DecodeBase64(body);
  return der.ok() ? std::move(der).value() : std::string();
}

}  // namespace

void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

Result<PrivateKey> PrivateKey::FromSeed(std::string_view seed) {
  if (seed.size() != kSeedSize) return Error("an Ed25519 seed has 32 bytes");
  GLV_ASSIGN_OR_RETURN(const Sexp key, KeySexp(seed));
  gcry_ctx_t ctx = nullptr;
  gcry_error_t code = gcry_mpi_ec_new(&ctx, key.get(), nullptr);
  if (code != 0) return GcryptError("cannot load the private key", code);
  // The public key in its Ed25519 encoding, computed from the seed.
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  gcry_ctx_release(ctx);
  unsigned int bits = 0;
  const void* bytes = q != nullptr ? gcry_mpi_get_opaque(q, &bits) : nullptr;
  std::string public_key;
  if (bytes != nullptr && bits == 8 * 32) public_key.assign(static_cast<const char*>(bytes), 32);
  gcry_mpi_release(q);
  if (public_key.empty()) return Error("cannot compute the public key");
  return PrivateKey(std::string(seed), std::move(public_key));
}

PrivateKey::PrivateKey(PrivateKey&& other) noexcept
    : seed_(std::move(other.seed_)), public_key_(std::move(other.public_key_)) {
  Wipe(other.seed_);
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    Wipe(seed_);
    seed_ = std::move(other.seed_);
    public_key_ = std::move(other.public_key_);
    Wipe(other.seed_);
  }
  return *this;
}

PrivateKey::~PrivateKey() { Wipe(seed_); }

Result<std::string> PrivateKey::Sign(std::string_view message) const {
  GLV_ASSIGN_OR_RETURN(const Sexp key, KeySexp(seed_));
  gcry_sexp_t raw_data = nullptr;
  gcry_error_t code =
      gcry_sexp_build(&raw_data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data());
  if (code != 0) return GcryptError("signing failed", code);
  const Sexp data(raw_data);
  gcry_sexp_t raw_signature = nullptr;
  code = gcry_pk_sign(&raw_signature, data.get(), key.get());
  if (code != 0) return GcryptError("signing failed", code);
  const Sexp signature(raw_signature);
  // (sig-val (eddsa (r R) (s S))): R and S, 32 bytes each, make the signature.
  std::string out;
  for (const char* part : {"r", "s"}) {
    const Sexp token(gcry_sexp_find_token(signature.get(), part, 0));
    size_t n = 0;
    const char* bytes = token ? gcry_sexp_nth_data(token.get(), 1, &n) : nullptr;
    if (bytes == nullptr || n != 32) return Error("signing failed: unexpected signature form");
    out.append(bytes, n);
  }
  return out;
}

std::string PrivateKey::ToPem() const {
  std::string der = std::string(kPkcs8Prefix) + seed_;
  std::string base64 = release::EncodeBase64(der);
  std::string pem = "-----BEGIN PRIVATE KEY-----\n" + base64 + "\n-----END PRIVATE KEY-----\n";
  Wipe(der);
  Wipe(base64);
  return pem;
}

Result<PrivateKey> GenerateKey() {
  GLV_ASSIGN_OR_RETURN(std::string seed, publisher::SecureRandom(kSeedSize));
  Result<PrivateKey> key = PrivateKey::FromSeed(seed);
  Wipe(seed);
  return key;
}

Result<PrivateKey> ParsePrivateKeyPem(std::string_view pem, const std::string& name) {
  std::string der = PemBody(pem, "PRIVATE KEY");
  if (der.empty()) return Error(name + ": not a PEM private key");
  Result<PrivateKey> key = Error(name + ": not an Ed25519 private key");
  if (der.size() == kPkcs8Prefix.size() + kSeedSize && der.starts_with(kPkcs8Prefix)) {
    key = PrivateKey::FromSeed(std::string_view(der).substr(kPkcs8Prefix.size()));
  }
  Wipe(der);
  return key;
}

Result<std::string> ParsePublicKeyPem(std::string_view pem, const std::string& name) {
  const std::string der = PemBody(pem, "PUBLIC KEY");
  if (der.empty()) return Error(name + ": not a PEM public key");
  if (der.size() != kSpkiPrefix.size() + 32 || !der.starts_with(kSpkiPrefix)) {
    return Error(name + ": not an Ed25519 public key");
  }
  return der.substr(kSpkiPrefix.size());
}

}  // namespace glv::keys
