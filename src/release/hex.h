// Hexadecimal text for digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glv::release {

// The bytes that `text` encodes, two digits per byte, letters a-f in either case; nullopt
// for an odd length or any other character.
std::optional<std::string> DecodeHex(std::string_view text);

// `bytes` as lower-case hex, high half of each byte first.
std::string EncodeHex(std::string_view bytes);

}  // namespace glv::release
