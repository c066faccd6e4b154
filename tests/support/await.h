// Waiting for something that another process does, with a bound: a test that would hang
// fails instead.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace glv::testing {

// Polls `done` every 10 ms until it holds or `limit` has passed; returns its last answer.
inline bool Await(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace glv::testing
