// `copyFile`: a whole file copied and flushed to stable storage, for the runner that prepare
// puts in the workspace and the player data that install backs up and rollback restores.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::install {

// Copies the whole of `source` into `destination`, opened with `mode` and created with
// `permission`, and flushes it to stable storage: kTruncate (the default) for the player's
// files, which may be links the player made; kReplace for the updater's own files, so that a
// link planted there is replaced and the file it points to is left alone. A copy error (the
// flush's included) takes precedence over the destination's close error.
Status copyFile(platform::FileSystem& fs, const std::string& source, const std::string& destination,
                uint32_t permission, platform::CreateMode mode = platform::CreateMode::kTruncate);

}  // namespace glv::install
