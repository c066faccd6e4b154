// For tests of code that must never wait on a FIFO planted where it expects a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace glv::testing {

// Releases whatever an open or read of the FIFO `fifo` is blocked on when the object has not
// gone within five seconds, so that code which does wait on it gives a wrong answer, which the
// test reports, instead of hanging.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string fifo)
      : fifo_(std::move(fifo)), thread_([this] {
          std::unique_lock<std::mutex> lock(mu_);
          if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
          // Both ends at once: a blocked open returns; closed again, a blocked read ends.
          const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }) {}
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;
  ~FifoWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  const std::string fifo_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace glv::testing
