// SHA-256 of a byte stream: of a file read to its end, or of bytes handed over as they arrive
// and hashed on a thread of their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::release {

// The SHA-256 of everything `stream` yields from its current position to its end, as 64
// lower-case hex digits. A read error is returned unchanged. Memory use does not depend on
// the stream's length; the stream is not closed.
Result<std::string> Digest(platform::ReadFile& stream);

// The SHA-256 of the bytes that one producer thread hands over in order, computed on a thread
// of its own, so that the producer (the thread receiving a download) goes on while the bytes
// are hashed. The bytes are copied into a few fixed blocks (a few MiB in all, whatever the
// length); the producer waits only while every block is still waiting for the hash.
// Destroying the object stops and joins the thread, hashed to the end or not, so every way
// out of the producer's work ends it.
class BackgroundDigest {
 public:
  virtual ~BackgroundDigest() = default;
  // Hands over the next `n` bytes; they are copied, and `data` may be reused on return.
  virtual void Add(const char* data, size_t n) = 0;
  // Waits until every byte handed over is hashed, ends the thread and returns the SHA-256 as
  // 64 lower-case hex digits. Called once, after the last Add.
  virtual std::string Finish() = 0;
};

// Starts the hashing thread. Fails with "SHA-256 is not available" or, when the system
// refuses a thread, "cannot start hashing: " and the system's reason.
Result<std::unique_ptr<BackgroundDigest>> StartBackgroundDigest();

}  // namespace glv::release
