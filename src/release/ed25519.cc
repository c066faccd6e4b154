// Ed25519 verification on top of libgcrypt, with the checks libgcrypt 1.10 lacks done first.
//
// Measured behaviour of libgcrypt 1.10.1 that shapes this file:
//  - it accepts a signature whose S is not reduced (S + L verifies like S), which would make
//    signatures malleable; so S < L is checked here.
//  - it does not refuse a public key whose y is not reduced modulo p; so y < p is checked.
//  - it aborts the whole process (an internal assertion on operand sizes) for any public key
//    with an affine coordinate below 2^192: the identity, the point of order 2, the all-zero
//    key, and many ordinary curve points with a short x or y. So the key is decoded here
//    first, by libgcrypt's own point decoder, which does not have that fault, and refused when
//    either coordinate is that short. Honest keys never are (the chance is about 2^-63).
//  - it verifies without the cofactor, so a small-order key would let anyone forge a
//    signature for one message in eight. Those keys are refused by their encodings.
#include "release/ed25519.h"

#include <gcrypt.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "release/gcrypt_init.h"

namespace glv::release {
namespace {

using Bytes32 = unsigned char[32];

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr Bytes32 kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The field prime p = 2^255 - 19, little-endian.
constexpr Bytes32 kFieldPrime = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// The y coordinates of the eight points of small order (order 1, 2, 4 and 8), little-endian.
// With either sign bit these cover every canonical encoding of those points, and the
// non-canonical "x = 0 with the sign bit set" forms of the identity and the order-2 point.
constexpr Bytes32 kSmallOrderY[] = {
    // y = 0: the two points of order 4.
    {0},
    // y = 1: the identity.
    {0x01},
    // y = p - 1: the point of order 2.
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    // The two y values of the four points of order 8.
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

// Compares two 32-byte little-endian numbers, the top bit of `a` cleared when `mask_sign`.
int CompareLittleEndian(const unsigned char* a, const unsigned char* b, bool mask_sign) {
  for (int i = 31; i >= 0; --i) {
    const unsigned char x = (i == 31 && mask_sign) ? (a[i] & 0x7f) : a[i];
    if (x != b[i]) return x < b[i] ? -1 : 1;
  }
  return 0;
}

const unsigned char* Raw(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool ScalarIsReduced(const unsigned char* s) {
  return CompareLittleEndian(s, kGroupOrder, false) < 0;
}

bool KeyEncodingIsAcceptable(const unsigned char* key) {
  if (CompareLittleEndian(key, kFieldPrime, true) >= 0) return false;
  for (const auto& y : kSmallOrderY) {
    if (CompareLittleEndian(key, y, true) == 0) return false;
  }
  return true;
}

struct MpiFree {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
struct PointFree {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
struct CtxFree {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;
using Point = std::unique_ptr<gcry_mpi_point, PointFree>;
using Ctx = std::unique_ptr<gcry_context, CtxFree>;
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

// Whether both affine coordinates of the decoded key are at least 2^192, the condition
// under which gcry_pk_verify does not abort (see the top of this file).
bool CoordinatesAreLongEnough(const unsigned char* key) {
  gcry_ctx_t raw_ctx = nullptr;
  if (gcry_mpi_ec_new(&raw_ctx, nullptr, "Ed25519") != 0) return false;
  const Ctx ctx(raw_ctx);
  const Mpi encoded(gcry_mpi_set_opaque_copy(nullptr, key, kEd25519PublicKeySize * 8));
  const Point point(gcry_mpi_point_new(0));
  const Mpi x(gcry_mpi_new(0));
  const Mpi y(gcry_mpi_new(0));
  if (!encoded || !point || !x || !y) return false;
  if (gcry_mpi_ec_decode_point(point.get(), encoded.get(), ctx.get()) != 0) return false;
  gcry_mpi_point_get(x.get(), y.get(), nullptr, point.get());
  return gcry_mpi_get_nbits(x.get()) > 192 && gcry_mpi_get_nbits(y.get()) > 192;
}

bool LibraryVerifies(const unsigned char* key, std::string_view message,
                     const unsigned char* signature) {
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(kEd25519PublicKeySize), key) != 0) {
    return false;
  }
  const Sexp public_key(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  const Sexp data(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32,
                      signature + 32) != 0) {
    return false;
  }
  const Sexp sig(raw);
  return gcry_pk_verify(sig.get(), data.get(), public_key.get()) == 0;
}

}  // namespace

bool VerifyEd25519(std::string_view public_key, std::string_view message,
                   std::string_view signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  // The sexp builder takes the message length as an int.
  if (message.size() > static_cast<size_t>(INT32_MAX)) return false;
  const unsigned char* key = Raw(public_key);
  const unsigned char* sig = Raw(signature);
  if (!ScalarIsReduced(sig + 32) || !KeyEncodingIsAcceptable(key)) return false;
  if (!InitGcrypt()) return false;

  // libgcrypt's point decoding fills some constants lazily in unguarded statics, so two
  // first calls at the same time would race; verification is rare enough to serialise.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  return CoordinatesAreLongEnough(key) && LibraryVerifies(key, message, sig);
}

}  // namespace glv::release
