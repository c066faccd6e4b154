// The result document, the one answer of every run, and how it reaches the game.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cache/check.h"
#include "platform/file_system.h"
#include "records/release.h"

namespace glv::driver {

// {"ok":true}: download, prepare, install or clean succeeded.
std::string SuccessDocument();
// {"ok":true,"recovery":"…"}: recover succeeded; `recovery` says what it did.
std::string RecoverDocument(std::string_view recovery);
// {"cached":…,"ok":true,"release":{…}}: check succeeded.
std::string CheckDocument(const cache::CheckOutcome& outcome);
// {"key":"…","ok":true,"version":"…"}: the version command, with the key this build trusts
// (Base64, empty for none) and its version.
std::string VersionDocument(std::string_view key, std::string_view version);
// {"error":"…","ok":false}: any failure.
std::string FailureDocument(std::string_view message);

// Writes `document`: with atomicWrite to `result_path` exactly as given (no line end, the
// path used unchanged, its directory not created), or, when `result_path` is empty, followed
// by one line feed to standard output in a single write. Returns that write's error.
Status emit(platform::FileSystem& fs, const std::string& result_path, std::string_view document);

}  // namespace glv::driver
