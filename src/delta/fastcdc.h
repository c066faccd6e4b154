// delta/ (glv_delta): differential downloads. The content-defined chunker (here), the chunk
// index of a package (chunk_index.h), finding a package's chunks in files already on disk
// (seeds.h), and building the package from those and from fetched ranges (assemble.h).
//
// FastCDC: a gear hash rolled over the bytes, normalised chunking with a stricter mask before
// the average size and a looser one after it, and the first `kMinChunk` bytes of every chunk
// skipped. The cut points depend on the content alone, so an insertion or a deletion moves only
// the chunks around it, and a file chunked anywhere (Linux or Windows, from a buffer of any
// size) cuts at the same places.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glv::delta {

inline constexpr uint32_t kMinChunk = 16 * 1024;
inline constexpr uint32_t kAverageChunk = 64 * 1024;
inline constexpr uint32_t kMaxChunk = 256 * 1024;

// The length of the chunk that starts at `data`, of which `n` bytes are at hand: every byte up
// to `kMaxChunk` of the rest of the file, or all of it when less remains. At least 1 for n >= 1;
// n itself when n <= kMinChunk.
size_t NextChunk(const uint8_t* data, size_t n);

}  // namespace glv::delta
