// One-shot SHA-256 through libgcrypt (the processor's SHA instructions where it has them).
#include "delta/sha256.h"

#include <gcrypt.h>

#include <string_view>

#include "release/gcrypt_init.h"
#include "release/hex.h"

namespace glv::delta {

Status Sha256Ready() {
  if (!release::InitGcrypt()) return Error("SHA-256 is not available");
  return OkStatus();
}

Sha256Sum Sha256Of(const void* data, size_t n) {
  Sha256Sum sum;
  gcry_md_hash_buffer(GCRY_MD_SHA256, sum.data(), data, n);
  return sum;
}

std::string HexOf(const Sha256Sum& sum) {
  return release::EncodeHex(
      std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

}  // namespace glv::delta
