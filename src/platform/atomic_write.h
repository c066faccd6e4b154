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
// created. The ".tmp" file is always the updater's own: whatever stands there is replaced, so
// a link planted there is never written through.
Status atomicWrite(FileSystem& fs, const std::string& path, std::string_view bytes);

}  // namespace glv::platform
