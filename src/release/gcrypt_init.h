// One-time set-up of libgcrypt, shared by the signature check and the digest.
#pragma once

namespace glv::release {

// Initialises libgcrypt once per process (safe to call from several threads at once) and
// tells whether it is usable: false when the library at run time is older than the one the
// updater was built against.
bool InitGcrypt();

}  // namespace glv::release
