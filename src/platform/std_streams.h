// The process's standard output and standard error. The updater has no console: these reach
// anybody only when the starting process redirects them.
#pragma once

#include <string_view>

#include "base/error.h"

namespace glv::platform {

// Called once at the start of the process, before anything is opened. Where a standard
// stream is missing, the system could hand its number to the next file the updater opens,
// and the result document would land in that file; the stream is then held by a stand-in
// that refuses writes, so that writing to it still fails as for a missing stream.
void ReserveStandardStreams();

// Writes `bytes` to standard output in a single write. Fails with the system's error when
// standard output is missing, closed or broken, and with "short write" when only part of
// the bytes went out.
Status WriteStandardOutput(std::string_view bytes);

// Writes `bytes` to standard error as far as possible; nothing is reported, since there is
// nowhere left to report to.
void WriteStandardError(std::string_view bytes);

}  // namespace glv::platform
