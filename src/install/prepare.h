// The `prepare` command: stage the verified package beside the installed game and journal
// the plan; and `copyFile`, shared with install and rollback.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/options.h"
#include "install/transaction.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "release/release.h"

namespace glv::install {

// What prepare staged: the verified release whose package it extracted, and the staging
// directory that its journal names. The result document reports both, so that the game can
// tell that the update it is about to install is the one it was offered.
struct Prepared {
  release::Release release;
  std::string staging;
};

Result<Prepared> prepare(const options& opts, platform::Env& env);

// Copies the whole of `source` into `destination`, opened with `mode` and created with
// `permission`, and flushes it to stable storage: kTruncate (the default) for the player's
// files, which may be links the player made; kReplace for the updater's own files, so that a
// link planted there is replaced and the file it points to is left alone. A copy error (the
// flush's included) takes precedence over the destination's close error.
Status copyFile(platform::FileSystem& fs, const std::string& source, const std::string& destination,
                uint32_t permission, platform::CreateMode mode = platform::CreateMode::kTruncate);

}  // namespace glv::install
