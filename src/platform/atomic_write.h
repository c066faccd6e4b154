// Replacing a file whole through a temporary sibling.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::platform {

// Writes `bytes` to `path` + ".tmp" (created with permission 0600), flushes it to stable
// storage, then renames it onto `path` durably, so that after a power cut `path` holds either
// its old bytes or the new ones. Returns the write's error, else the flush's, else the
// close's, else the rename's. The ".tmp" file stays behind after any failure; no directory is
// created. `temporary_mode` is how the ".tmp" file is opened: kReplace, the default, for the
// updater's own files, so that a link planted there is replaced and never written through;
// kTruncate for a file that the game names and owns.
Status atomicWrite(FileSystem& fs, const std::string& path, std::string_view bytes,
                   CreateMode temporary_mode = CreateMode::kReplace);

}  // namespace glv::platform
