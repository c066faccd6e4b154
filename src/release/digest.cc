// SHA-256 through libgcrypt, which uses the processor's SHA instructions where it has them:
// from a file one fixed buffer at a time, or on a thread of its own from a ring of blocks.
#include "release/digest.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "release/gcrypt_init.h"
#include "release/hex.h"

namespace glv::release {
namespace {

// Large enough that a package of hundreds of megabytes takes few reads; allocated on the
// heap so that the updater's stack stays small.
constexpr size_t kBufferSize = 256 * 1024;

// The background hash's ring: 4 MiB in all. A block is handed over, and the producer woken,
// once per MiB, so the hand-over costs nothing next to hashing it; four of them let the
// producer run ahead while the hash works through a burst.
constexpr size_t kBlockSize = 1024 * 1024;
constexpr size_t kBlocks = 4;

struct HashFree {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Hash = std::unique_ptr<gcry_md_handle, HashFree>;

Result<Hash> NewSha256() {
  gcry_md_hd_t raw = nullptr;
  if (!InitGcrypt() || gcry_md_open(&raw, GCRY_MD_SHA256, 0) != 0) {
    return Error("SHA-256 is not available");
  }
  return Hash(raw);
}

std::string HexDigest(const Hash& hash) {
  const unsigned char* sum = gcry_md_read(hash.get(), GCRY_MD_SHA256);
  return EncodeHex(std::string_view(reinterpret_cast<const char*>(sum), 32));
}

// The blocks are filled and hashed in turn, round the ring: block k % kBlocks holds the
// k-th MiB. The producer fills block `queued_`, the hashing thread hashes block `hashed_`,
// and the producer waits while the ring is full of blocks not hashed yet.
class ThreadedDigest final : public BackgroundDigest {
 public:
  explicit ThreadedDigest(Hash hash) : hash_(std::move(hash)) {
    // Not zeroed: a page is only touched once bytes are copied into it.
    for (auto& block : blocks_) block.reset(new char[kBlockSize]);
  }

  ~ThreadedDigest() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  Status Start() {
    try {
      thread_ = std::thread(&ThreadedDigest::Run, this);
    } catch (const std::system_error& e) {
      return Error(std::string("cannot start hashing: ") + e.what());
    }
    return OkStatus();
  }

  void Add(const char* data, size_t n) override {
    while (n > 0) {
      if (filled_ == 0) WaitForRoom();
      const size_t take = std::min(n, kBlockSize - filled_);
      std::memcpy(blocks_[queued_ % kBlocks].get() + filled_, data, take);
      filled_ += take;
      data += take;
      n -= take;
      if (filled_ == kBlockSize) HandOver();
    }
  }

  std::string Finish() override {
    if (filled_ > 0) HandOver();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
    thread_.join();
    return HexDigest(hash_);
  }

 private:
  void WaitForRoom() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return queued_ - hashed_ < kBlocks; });
  }

  void HandOver() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      sizes_[queued_ % kBlocks] = filled_;
      ++queued_;
    }
    filled_ = 0;
    cv_.notify_all();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || ended_ || hashed_ < queued_; });
      if (stop_ || hashed_ == queued_) return;
      const size_t index = hashed_ % kBlocks;
      lock.unlock();
      gcry_md_write(hash_.get(), blocks_[index].get(), sizes_[index]);
      lock.lock();
      ++hashed_;
      cv_.notify_all();
    }
  }

  Hash hash_;  // the hashing thread's alone while it runs
  std::array<std::unique_ptr<char[]>, kBlocks> blocks_;
  size_t filled_ = 0;  // bytes in the block being filled; the producer's alone

  std::mutex mu_;
  std::condition_variable cv_;  // a block handed over or hashed, or the end
  std::array<size_t, kBlocks> sizes_{};
  uint64_t queued_ = 0;  // blocks handed over; written by the producer only
  uint64_t hashed_ = 0;  // blocks hashed; written by the hashing thread only
  bool ended_ = false;   // no more blocks come: hash what is queued, then end
  bool stop_ = false;    // end now
  std::thread thread_;
};

}  // namespace

Result<std::string> Digest(platform::ReadFile& stream) {
  GLV_ASSIGN_OR_RETURN(const Hash hash, NewSha256());
  const auto buffer = std::make_unique<char[]>(kBufferSize);
  for (;;) {
    GLV_ASSIGN_OR_RETURN(const size_t n, stream.Read(buffer.get(), kBufferSize));
    if (n == 0) break;
    gcry_md_write(hash.get(), buffer.get(), n);
  }
  return HexDigest(hash);
}

Result<std::unique_ptr<BackgroundDigest>> StartBackgroundDigest() {
  GLV_ASSIGN_OR_RETURN(Hash hash, NewSha256());
  auto digest = std::make_unique<ThreadedDigest>(std::move(hash));
  GLV_TRY(digest->Start());
  return std::unique_ptr<BackgroundDigest>(std::move(digest));
}

}  // namespace glv::release
