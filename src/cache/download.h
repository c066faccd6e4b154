// The `download` command: fetch the Windows package named by the cached, re-verified release.
#pragma once

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "records/release.h"

namespace glv::cache {

// Fetches the package of the release in `release.json`, verified again, into
// `package.zip.part` and renames it onto `package.zip` once the bytes written there match the
// signed size ("download size does not match signed release") and digest ("package checksum
// mismatch"), both checked as the last byte arrives. Errors of the release, the client
// ("download returned %d" for a status other than 200) and the file system pass through;
// after any of them `package.zip` is as it was. Given -release, it first refuses any other
// release than that one with kNotTheExpectedRelease, before anything is fetched or written.
Status download(const options& opts, platform::Env& env);

}  // namespace glv::cache
