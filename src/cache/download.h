// The `download` command: fetch the Windows package named by the cached, re-verified release.
#pragma once

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"

namespace glv::cache {

Status download(const options& opts, platform::Env& env);

}  // namespace glv::cache
