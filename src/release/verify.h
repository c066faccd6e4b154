// release/ (glv_release): release trust: URL policy, Base64, Ed25519, digest, fetch, and the
// verification here.
//
// Verification and validation of a signed release document.
#pragma once

#include <string_view>

#include "base/error.h"
#include "records/release.h"

namespace glv::release {

// The release publisher's key (Base64), fixed when the updater is built: the key field of
// its trust slot (release/trust_slot.h), empty when the build was made without one.
std::string_view officialPublicKey();
// The updater's version, from the same slot.
std::string_view UpdaterVersion();

// Verifies `document` (an envelope) against `key` and validates the release it carries.
// Errors: "invalid release metadata", "invalid official public key", the Base64 decoder's
// "illegal base64 data at input byte N", "release signature is not trusted",
// "invalid release identity", "invalid macos package", "invalid windows package".
Result<records::Release> VerifyWithKey(std::string_view document, std::string_view key);

// VerifyWithKey with officialPublicKey().
Result<records::Release> Verify(std::string_view document);

}  // namespace glv::release
