// Replacing a file whole through a temporary sibling.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::platform {

// Writes `bytes` to `path` + ".tmp" (created with permission 0600, or truncated), then
// renames it onto `path`. Returns the write's error, else the close's, else the rename's.
// The ".tmp" file stays behind after any failure; nothing is flushed to stable storage and
// no directory is created.
Status atomicWrite(FileSystem& fs, const std::string& path, std::string_view bytes);

}  // namespace glv::platform
