// libFuzzer target for the chunk index reader. The package's size and digest are taken from the
// input's own header, so that inputs get past it to the chunk entries. Oracles: an accepted
// index has chunks that lie end to end, cover exactly the size, and stay within the chunker's
// bounds; encoding it gives back the input.
#include <cstdint>
#include <string>
#include <string_view>

#include "delta/chunk_index.h"
#include "delta/fastcdc.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace glv::delta;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int64_t package_size = 1;
  std::string digest(64, '0');
  if (size >= kIndexHeaderBytes) {
    package_size = 0;
    for (int i = 7; i >= 0; --i) package_size = (package_size << 8) | data[24 + i];
    Sha256Sum sum;
    for (size_t i = 0; i < sum.size(); ++i) sum[i] = data[32 + i];
    digest = HexOf(sum);
  }
  auto index = ParseIndex(bytes, package_size, digest);
  if (!index.ok()) return 0;
  int64_t offset = 0;
  for (size_t i = 0; i < index->chunks.size(); ++i) {
    const Chunk& c = index->chunks[i];
    FUZZ_CHECK(c.offset == offset);
    FUZZ_CHECK(c.length >= 1 && c.length <= kMaxChunk);
    FUZZ_CHECK(i + 1 == index->chunks.size() || c.length >= kMinChunk);
    offset += c.length;
  }
  FUZZ_CHECK(offset == package_size && index->size == package_size);
  FUZZ_CHECK(EncodeIndex(*index) == bytes);
  return 0;
}
