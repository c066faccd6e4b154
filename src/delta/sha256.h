// SHA-256 of one buffer, as the chunk index stores it: 32 raw bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace glv::delta {

using Sha256Sum = std::array<uint8_t, 32>;

// Makes sure that SHA-256 can be computed: "SHA-256 is not available" when the library at run
// time cannot. Call once before Sha256Of.
Status Sha256Ready();
// The SHA-256 of `n` bytes at `data`.
Sha256Sum Sha256Of(const void* data, size_t n);
// As 64 lower-case hex digits.
std::string HexOf(const Sha256Sum& sum);

}  // namespace glv::delta
