// Writing and reading the chunk index, and chunking a file through one buffer.
#include "delta/chunk_index.h"

#include <cstring>
#include <memory>

#include "delta/fastcdc.h"
#include "release/digest.h"
#include "release/hex.h"

namespace glv::delta {
namespace {

// Both directions of the index live here. IndexOf streams a package through ForEachChunk, which
// asks NextChunk for each cut, and collects a ChunkIndex that EncodeIndex can serialise;
// ParseIndex turns such bytes back into one, held against the size and digest its caller passes.
// Chunk offsets are not stored, so the reader rebuilds them by adding up the lengths. The order of
// writes in EncodeIndex and the fixed positions in ParseIndex have to change together.
constexpr std::string_view kMagic = "GLVCHIDX";
// Large against kMaxChunk, so that moving the unread tail to the front costs little.
constexpr size_t kChunkBuffer = 4 * 1024 * 1024;

// Lowest byte first: 16384 in 4 bytes becomes 00 40 00 00.
void PutLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The cast to uint8_t comes before the widening because char may be signed, and a byte such as
// 0x80 would otherwise set all the bits above it. Bounds are the caller's duty.
uint64_t GetLE(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= static_cast<uint64_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  }
  return v;
}

void PutSum(std::string& out, const Sha256Sum& sum) {
  out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
}

Sha256Sum GetSum(std::string_view in, size_t at) {
  Sha256Sum sum;
  std::memcpy(sum.data(), in.data() + at, sum.size());
  return sum;
}

Error InvalidIndex() { return Error("invalid package index"); }

}  // namespace

std::string EncodeIndex(const ChunkIndex& index) {
  std::string out;
  // Exact, as the header fields add up to 8 + 4 * 4 + 8 + 32 = 64 bytes.
  out.reserve(kIndexHeaderBytes + index.chunks.size() * kIndexEntryBytes);
  out.append(kMagic);
  PutLE(out, kIndexVersion, 4);
  PutLE(out, kMinChunk, 4);
  PutLE(out, kAverageChunk, 4);
  PutLE(out, kMaxChunk, 4);
  PutLE(out, static_cast<uint64_t>(index.size), 8);
  PutSum(out, index.sum);
  for (const Chunk& c : index.chunks) {
    PutLE(out, c.length, 4);
    PutSum(out, c.sum);
  }
  return out;
}

Result<ChunkIndex> ParseIndex(std::string_view bytes, int64_t size, std::string_view sha256) {
  // Must come first: the fixed-position reads below rely on a whole header, and the subtraction
  // would wrap on a shorter input. A file of 136 bytes passes as 64 + 2 * 36, one of 137 does not.
  if (bytes.size() < kIndexHeaderBytes || bytes.size() > static_cast<size_t>(kMaxIndexBytes) ||
      (bytes.size() - kIndexHeaderBytes) % kIndexEntryBytes != 0) {
    return InvalidIndex();
  }
  if (bytes.substr(0, kMagic.size()) != kMagic || GetLE(bytes, 8, 4) != kIndexVersion ||
      GetLE(bytes, 12, 4) != kMinChunk || GetLE(bytes, 16, 4) != kAverageChunk ||
      GetLE(bytes, 20, 4) != kMaxChunk) {
    return InvalidIndex();
  }
  ChunkIndex index;
  index.size = static_cast<int64_t>(GetLE(bytes, 24, 8));
  index.sum = GetSum(bytes, 32);
  if (size < 1 || size > kMaxPackageBytes || index.size != size || HexOf(index.sum) != sha256) {
    return InvalidIndex();
  }
  const size_t count = (bytes.size() - kIndexHeaderBytes) / kIndexEntryBytes;
  index.chunks.reserve(count);
  int64_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kIndexHeaderBytes + i * kIndexEntryBytes;
    Chunk c;
    c.offset = offset;
    c.length = static_cast<uint32_t>(GetLE(bytes, at, 4));
    c.sum = GetSum(bytes, at + 4);
    const bool last = i + 1 == count;
    // Every chunk but the last is at least the minimum, so the count is bounded by the size
    // and the sum below cannot overflow.
    if (c.length == 0 || c.length > kMaxChunk || (!last && c.length < kMinChunk)) {
      return InvalidIndex();
    }
    offset += c.length;
    if (offset > size) return InvalidIndex();
    index.chunks.push_back(c);
  }
  // Also refuses a header without entries: offset is then still 0, while size is at least 1.
  if (offset != size) return InvalidIndex();
  return index;
}

Status ForEachChunk(platform::ReadFile& file, const ChunkCallback& chunk) {
  const auto buffer = std::make_unique<uint8_t[]>(kChunkBuffer);
  size_t begin = 0, end = 0;
  bool at_end = false;
  int64_t offset = 0;
  for (;;) {
    // Keep at least a whole maximum chunk at hand unless the file ends first.
    while (!at_end && end - begin < kMaxChunk) {
      // For example, with begin at 4000000 and end at 4194304, the 194304 unread bytes move to the
      // front and the next read asks for 4000000. As fewer than kMaxChunk bytes are kept, there is
      // always room to read into, so a result of 0 means the end of the file and not a full
      // buffer.
      if (begin > 0) {
        std::memmove(buffer.get(), buffer.get() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      GLV_ASSIGN_OR_RETURN(const size_t n, file.Read(reinterpret_cast<char*>(buffer.get()) + end,
                                                     kChunkBuffer - end));
      if (n == 0) at_end = true;
      end += n;
    }
    // An empty file ends here without a single callback, which leaves IndexOf with size 0 and no
    // chunks.
    if (begin == end) return OkStatus();
    const size_t n = NextChunk(buffer.get() + begin, end - begin);
    GLV_TRY(chunk(offset, buffer.get() + begin, n));
    begin += n;
    offset += static_cast<int64_t>(n);
  }
}

Result<ChunkIndex> IndexOf(platform::ReadFile& file) {
  // Asked before any chunk is hashed, since Sha256Of hands back a bare sum and the callback has no
  // error to pass on from it.
  GLV_TRY(Sha256Ready());
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<release::BackgroundDigest> whole,
                       release::StartBackgroundDigest());
  ChunkIndex index;
  GLV_TRY(ForEachChunk(file, [&](int64_t offset, const uint8_t* data, size_t n) -> Status {
    whole->Add(reinterpret_cast<const char*>(data), n);
    index.chunks.push_back({offset, static_cast<uint32_t>(n), Sha256Of(data, n)});
    // Overwritten by each chunk with its own end, so the last one leaves the total length.
    index.size = offset + static_cast<int64_t>(n);
    return OkStatus();
  }));
  // Finish gives hex while the index holds raw bytes; the copy below relies on its 64 digits
  // decoding to 32 bytes.
  const std::optional<std::string> sum = release::DecodeHex(whole->Finish());
  std::memcpy(index.sum.data(), sum->data(), index.sum.size());
  return index;
}

}  // namespace glv::delta
