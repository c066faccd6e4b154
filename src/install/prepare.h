// The `prepare` command: stage the verified package beside the installed game and journal
// the plan; and `copyFile`, shared with install and rollback.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "platform/file_system.h"

namespace glv::install {

// The game files that a package must hold at its root, in the order install replaces them;
// item k backs up to "previous-k".
inline constexpr std::array<std::string_view, 3> kGameFiles = {
    "Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"};

Status prepare(const options& opts, platform::Env& env);

// Copies the whole of `source` into `destination`, opened with `mode` and created with
// `permission`, and flushes it to stable storage: kTruncate (the default) for the player's
// files, which may be links the player made; kReplace for the updater's own files, so that a
// link planted there is replaced and the file it points to is left alone. A copy error (the
// flush's included) takes precedence over the destination's close error.
Status copyFile(platform::FileSystem& fs, const std::string& source, const std::string& destination,
                uint32_t permission, platform::CreateMode mode = platform::CreateMode::kTruncate);

}  // namespace glv::install
