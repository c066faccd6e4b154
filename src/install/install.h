// The `install` command: the hand-over with the running game, the journaled swap of the game
// files, the startup handshake with the new game, and rollback on failure.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"

namespace glv::install {

struct InstallLimits {
  std::chrono::nanoseconds exit_wait = std::chrono::seconds(45);
  std::chrono::nanoseconds startup_wait = std::chrono::seconds(60);
  std::chrono::nanoseconds poll = std::chrono::milliseconds(100);
};

Status install(const options& opts, platform::Env& env, const InstallLimits& limits = {});

}  // namespace glv::install
