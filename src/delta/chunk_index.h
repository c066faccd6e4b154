// The chunk index of a package: the package's size and SHA-256, then each chunk in order with
// its length and SHA-256, as the chunker cuts the package. The publisher writes it beside the
// package and names its URL, size and digest in the signed release; the updater reads it as
// hostile input and accepts it only when it describes exactly the signed package.
//
// The file, all integers little-endian:
//   0   8  "GLVCHIDX"
//   8   4  format version, 1
//   12  4  the chunker's minimum, average and maximum chunk lengths (12 bytes)
//   24  8  the package's size in bytes
//   32 32  the package's SHA-256
//   64     per chunk: its length (4 bytes) and its SHA-256 (32 bytes), to the end of the file
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "delta/sha256.h"
#include "platform/file_system.h"

namespace glv::delta {

inline constexpr uint32_t kIndexVersion = 1;
inline constexpr size_t kIndexHeaderBytes = 64;
inline constexpr size_t kIndexEntryBytes = 36;
// The largest package the release allows (2 GiB), and so the largest index: every chunk but
// the last at least kMinChunk long.
inline constexpr int64_t kMaxPackageBytes = int64_t{1} << 31;
inline constexpr int64_t kMaxIndexBytes =
    kIndexHeaderBytes + (kMaxPackageBytes / 16384 + 1) * kIndexEntryBytes;

struct Chunk {
  int64_t offset = 0;  // in the package; the sum of the lengths before it
  uint32_t length = 0;
  Sha256Sum sum{};
};

struct ChunkIndex {
  int64_t size = 0;
  Sha256Sum sum{};
  std::vector<Chunk> chunks;
};

// The index file's bytes.
std::string EncodeIndex(const ChunkIndex& index);

// Reads an index file that must describe the package of `size` bytes whose SHA-256 is
// `sha256` (64 lower-case hex digits). Fails with "invalid package index" for anything else:
// a wrong magic, version or chunker, a header whose size or digest differ from the package's,
// a length of 0, above the maximum, or below the minimum for any chunk but the last, lengths
// that do not add up to the size, or a truncated entry.
Result<ChunkIndex> ParseIndex(std::string_view bytes, int64_t size, std::string_view sha256);

// Cuts the rest of `file` into chunks, reading it once from its current position through a
// fixed buffer (a few MiB, whatever the file's length), and calls `chunk` with each chunk's
// offset from where reading started and its bytes, valid during the call. Read errors and the
// callback's errors end it and are returned.
using ChunkCallback = std::function<Status(int64_t offset, const uint8_t* data, size_t n)>;
Status ForEachChunk(platform::ReadFile& file, const ChunkCallback& chunk);

// The index of the whole content of `file`, read once from its current position.
Result<ChunkIndex> IndexOf(platform::ReadFile& file);

}  // namespace glv::delta
