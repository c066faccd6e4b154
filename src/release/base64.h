// Standard Base64 (RFC 4648 alphabet, "=" padding required), as the signed release envelope
// and the publisher's key use it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace glv::release {

// Decodes `text` strictly: carriage returns and line feeds anywhere are skipped; any other
// character outside the alphabet, a missing or misplaced "=", or anything but line breaks
// after the padding fails with "illegal base64 data at input byte N", N counted from 0 in
// `text`. Non-zero bits left over in the last character are accepted.
Result<std::string> DecodeBase64(std::string_view text);

// `bytes` as standard Base64 with padding and no line breaks.
std::string EncodeBase64(std::string_view bytes);

}  // namespace glv::release
