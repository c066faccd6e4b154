// cache/ (glv_cache): the check and download commands, which fill the workspace.
//
// The `check` command: fetch and cache the signed release, and report whether the Windows
// package in the workspace is already the one it names.
#pragma once

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "records/release.h"

namespace glv::cache {

struct CheckOutcome {
  records::Release release;
  bool cached = false;
};

Result<CheckOutcome> check(const options& opts, platform::Env& env);

}  // namespace glv::cache
