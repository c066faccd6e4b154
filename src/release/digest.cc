// SHA-256 of a stream through libgcrypt, one fixed buffer at a time.
#include "release/digest.h"

#include <gcrypt.h>

#include <memory>

#include "release/gcrypt_init.h"
#include "release/hex.h"

namespace glv::release {
namespace {

// Large enough that a package of hundreds of megabytes takes few reads; allocated on the
// heap so that the updater's stack stays small.
constexpr size_t kBufferSize = 256 * 1024;

struct HashFree {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};

}  // namespace

Result<std::string> Digest(platform::ReadFile& stream) {
  gcry_md_hd_t raw = nullptr;
  if (!InitGcrypt() || gcry_md_open(&raw, GCRY_MD_SHA256, 0) != 0) {
    return Error("SHA-256 is not available");
  }
  const std::unique_ptr<gcry_md_handle, HashFree> hash(raw);
  const auto buffer = std::make_unique<char[]>(kBufferSize);
  for (;;) {
    GLV_ASSIGN_OR_RETURN(const size_t n, stream.Read(buffer.get(), kBufferSize));
    if (n == 0) break;
    gcry_md_write(hash.get(), buffer.get(), n);
  }
  const unsigned char* sum = gcry_md_read(hash.get(), GCRY_MD_SHA256);
  return EncodeHex(std::string_view(reinterpret_cast<const char*>(sum), 32));
}

}  // namespace glv::release
