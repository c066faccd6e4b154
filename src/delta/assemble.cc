// The part file's writer and the receiver of fetched ranges.
#include "delta/assemble.h"

#include <algorithm>

#include "delta/fastcdc.h"
#include "delta/sha256.h"

namespace glv::delta {

// Every byte passes one gate here: a chunk counts only once its SHA-256 equals the index's.
// VerifiedPrefix gives the number of chunks a part file already holds and feeds them to the
// whole-file digest, the state a PartWriter needs to start after them. RangeReceiver cuts a body
// that arrives in arbitrary pieces at the length of the writer's next chunk and hands each full
// one to Append, which alone moves that position on.
Result<size_t> VerifiedPrefix(platform::ReadFile& part, const ChunkIndex& index, size_t max_chunks,
                              release::BackgroundDigest& whole) {
  std::vector<uint8_t> buffer(kMaxChunk);
  const size_t limit = std::min(max_chunks, index.chunks.size());
  size_t i = 0;
  for (; i < limit; ++i) {
    const Chunk& c = index.chunks[i];
    size_t got = 0;
    // ReadAt may return fewer bytes than asked, so the chunk is gathered in steps; a part file
    // that ends inside it leaves `got` short, which ends the prefix.
    while (got < c.length) {
      GLV_ASSIGN_OR_RETURN(const size_t n, part.ReadAt(c.offset + static_cast<int64_t>(got),
                                                       reinterpret_cast<char*>(buffer.data()) + got,
                                                       c.length - got));
      if (n == 0) break;
      got += n;
    }
    if (got != c.length || Sha256Of(buffer.data(), c.length) != c.sum) break;
    whole.Add(reinterpret_cast<const char*>(buffer.data()), c.length);
  }
  return i;
}

PartWriter::PartWriter(const ChunkIndex& index, size_t next,
                       std::unique_ptr<platform::WriteFile> file,
                       std::unique_ptr<release::BackgroundDigest> whole)
    : index_(index), next_(next), file_(std::move(file)), whole_(std::move(whole)) {}

int64_t PartWriter::written() const { return done() ? index_.size : index_.chunks[next_].offset; }

Result<bool> PartWriter::Append(const uint8_t* data, size_t n) {
  if (done()) return false;
  const Chunk& c = index_.chunks[next_];
  if (n != c.length || Sha256Of(data, n) != c.sum) return false;
  // The write comes first: if it fails, neither the digest nor next_ has moved.
  GLV_TRY(file_->Write(reinterpret_cast<const char*>(data), n));
  whole_->Add(reinterpret_cast<const char*>(data), n);
  ++next_;
  return true;
}

Status PartWriter::Close() { return file_->Close(); }

std::string PartWriter::Finish() { return whole_->Finish(); }

RangeReceiver::RangeReceiver(const ChunkIndex& index, PartWriter& writer)
    : index_(index), writer_(writer) {
  pending_.reserve(kMaxChunk);
}

Status RangeReceiver::Add(const char* data, size_t n) {
  while (n > 0) {
    if (writer_.done()) return Error("chunk does not match the package index");
    const size_t want = index_.chunks[writer_.next()].length;
    // With 15000 of 20000 bytes pending and 8000 arriving, 5000 complete this chunk and the other
    // 3000 begin the next one.
    const size_t take = std::min(n, want - pending_.size());
    pending_.insert(pending_.end(), data, data + take);
    data += take;
    n -= take;
    if (pending_.size() < want) break;
    GLV_ASSIGN_OR_RETURN(const bool matched, writer_.Append(pending_.data(), pending_.size()));
    pending_.clear();
    if (!matched) {
      bad_ = true;
      return Error("chunk does not match the package index");
    }
  }
  return OkStatus();
}

}  // namespace glv::delta
