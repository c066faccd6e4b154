// The zip format's record signatures and field values that the reader and the publisher's
// writer share.
#pragma once

#include <cstdint>

namespace glv::package::zip {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kEnd64Signature = 0x06064b50;
inline constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
// The extra field that carries an entry's 64-bit sizes and offset.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;

}  // namespace glv::package::zip
