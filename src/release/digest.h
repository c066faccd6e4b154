// SHA-256 of a byte stream.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::release {

// The SHA-256 of everything `stream` yields from its current position to its end, as 64
// lower-case hex digits. A read error is returned unchanged. Memory use does not depend on
// the stream's length; the stream is not closed.
Result<std::string> Digest(platform::ReadFile& stream);

}  // namespace glv::release
