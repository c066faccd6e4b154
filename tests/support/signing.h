// Releases signed with the test key pair in tests/data, for tests that need documents the
// updater trusts. A build whose `Verify` should accept them is configured with
// -DOFFICIAL_PUBLIC_KEY="$(cat tests/data/test_ed25519.pub)"; `VerifyWithKey` accepts them
// with TestPublicKey() in any build.
#pragma once

#include <string>
#include <string_view>

#include "records/release.h"

namespace glv::testing {

// The content of a file under tests/data, or "" when it cannot be read.
std::string TestDataFile(const std::string& name);

// The test public key as standard Base64 of its 32 bytes (44 characters).
std::string TestPublicKey();

// The 64-byte Ed25519 signature of `message` made with the test private key.
std::string SignWithTestKey(std::string_view message);

// The SHA-256 of `bytes` in lower-case hexadecimal, computed apart from the updater's digest.
std::string Sha256Hex(std::string_view bytes);

// The envelope {"payload":"…","signature":"…"} carrying `release_json` exactly as given,
// signed with the test key.
std::string SignedEnvelope(std::string_view release_json);

// A release that passes every check: id "test-release", sequence 1, version "1.0.0", the
// given "windows" package and a valid HTTPS "macos" package on a host that never resolves.
records::Release TestRelease(const records::Package& windows);

// `r` as compact JSON, members in the order the updater writes them, each package's index
// included, as the publisher signs it.
std::string ReleaseJson(const records::Release& r);

}  // namespace glv::testing
