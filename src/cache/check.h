// The `check` command: fetch and cache the signed release, and report whether the Windows
// package in the workspace is already the one it names.
#pragma once

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "release/release.h"

namespace glv::cache {

struct CheckOutcome {
  release::Release release;
  bool cached = false;
};

Result<CheckOutcome> check(const options& opts, platform::Env& env);

}  // namespace glv::cache
