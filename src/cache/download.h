// The `download` command: fetch the Windows package named by the cached, re-verified release.
#pragma once

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "release/release.h"

namespace glv::cache {

// Downloads the Windows package of the release in `release.json`, verified again, and keeps
// it as `package.zip` once its size and digest match. Returns that release, which the result
// document reports, so that the game can tell that it is the one it was offered.
Result<release::Release> download(const options& opts, platform::Env& env);

}  // namespace glv::cache
