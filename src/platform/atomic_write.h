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

// The same replacement with nothing flushed, for a cache that the updater fetches again and
// verifies on every read: after a power cut `path` may hold its old bytes, the new ones, or
// (on a file system that writes the name before the data) bytes that no reader accepts. Saves
// the flushes' disk round trips, which are most of a short command's time on a real disk.
Status atomicWriteCache(FileSystem& fs, const std::string& path, std::string_view bytes);

}  // namespace glv::platform
