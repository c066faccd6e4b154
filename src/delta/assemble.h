// Building a package from its chunks in order: each chunk, whether copied from a seed, kept
// from an earlier part file or fetched, is hashed from the very buffer that is then written and
// written only if it matches the index; every byte written also goes into the SHA-256 of the
// whole file, which the caller compares with the signed digest before the file is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "delta/chunk_index.h"
#include "platform/file_system.h"
#include "release/digest.h"

namespace glv::delta {

// The number of chunks at the start of `part` that hold exactly the index's chunks, read once
// and checked in order up to the first that differs, is cut short, or lies beyond
// `max_chunks`. Their bytes go into `whole`. A read error is returned.
Result<size_t> VerifiedPrefix(platform::ReadFile& part, const ChunkIndex& index, size_t max_chunks,
                              release::BackgroundDigest& whole);

class PartWriter {
 public:
  // `file` holds chunks [0, next) already, and writes go on after them; `whole` has been fed
  // their bytes. `index` outlives the writer.
  PartWriter(const ChunkIndex& index, size_t next, std::unique_ptr<platform::WriteFile> file,
             std::unique_ptr<release::BackgroundDigest> whole);

  size_t next() const { return next_; }
  bool done() const { return next_ == index_.chunks.size(); }
  // The bytes written so far, those of chunks [0, next).
  int64_t written() const;

  // Writes `n` bytes at `data` as chunk next() if they are exactly that chunk: true. False,
  // with nothing written, if they are not. A write error is returned.
  Result<bool> Append(const uint8_t* data, size_t n);

  // Closes the file; its error is returned. Called once, before Finish.
  Status Close();
  // The SHA-256 of every byte of the file, as 64 lower-case hex digits.
  std::string Finish();

 private:
  const ChunkIndex& index_;
  size_t next_;
  std::unique_ptr<platform::WriteFile> file_;
  std::unique_ptr<release::BackgroundDigest> whole_;
};

// Receives the body of one range that begins at chunk `writer.next()` and hands each chunk to
// the writer once its bytes are all in. Holds at most one chunk (kMaxChunk bytes).
class RangeReceiver {
 public:
  RangeReceiver(const ChunkIndex& index, PartWriter& writer);
  // The next piece of the body. A chunk that does not match ends the receiving with an error
  // ("chunk does not match the package index"), and bad() is set; write errors are returned.
  Status Add(const char* data, size_t n);
  bool bad() const { return bad_; }

 private:
  const ChunkIndex& index_;
  PartWriter& writer_;
  std::vector<uint8_t> pending_;
  bool bad_ = false;
};

}  // namespace glv::delta
