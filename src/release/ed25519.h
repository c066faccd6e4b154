// Ed25519 signature verification, pure form (no pre-hashing, no context string).
#pragma once

#include <cstddef>
#include <string_view>

namespace glv::release {

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// True only when `signature` (R || S, 64 bytes) is a valid Ed25519 signature of `message`
// under `public_key` (32 bytes). False for wrong lengths, a scalar S that is not reduced
// below the group order, a public key that is not the canonical encoding of a curve point,
// a key of small order, and a key the underlying library cannot handle safely. Never ends
// the process; safe to call from several threads at once.
bool VerifyEd25519(std::string_view public_key, std::string_view message,
                   std::string_view signature);

}  // namespace glv::release
