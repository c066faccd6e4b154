// The `prepare` command: stage the verified package beside the installed game and journal
// the plan.
#pragma once

#include <string>

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "records/release.h"

namespace glv::install {

// What prepare staged: the verified release whose package it extracted, and the staging
// directory that its journal names. The result document reports both, so that the game can
// tell that the update it is about to install is the one it was offered.
struct Prepared {
  records::Release release;
  std::string staging;
};

Result<Prepared> prepare(const options& opts, platform::Env& env);

}  // namespace glv::install
