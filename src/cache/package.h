// The cached package: re-verifying `release.json` and checking a file against the signed
// size and digest. Shared by `download` and `prepare`.
#pragma once

#include <string>

#include "base/error.h"
#include "base/options.h"
#include "platform/file_system.h"
#include "records/release.h"
#include "records/release_note.h"

namespace glv::cache {

// Reads `release.json` in the workspace, verifies it, and returns the release.
Result<records::Release> cachedRelease(const options& opts, platform::FileSystem& fs);
// The "windows" package of a verified release, which always holds one.
const records::Package& WindowsPackage(const records::Release& verified);
// With -release (`opts.release` not empty), whether `verified` is the release named there:
// its error for a value it cannot read, kNotTheExpectedRelease for another release.
Status CheckExpectedRelease(const options& opts, const records::Release& verified);
// The release note of `verified`, naming its Windows package's digest.
records::ReleaseNote NoteOf(const records::Release& verified);
// Reads `release.json` in the workspace, verifies it, and returns its "windows" package.
Result<records::Package> packageInfo(const options& opts, platform::FileSystem& fs);

// Checks the file at `path` against `pkg`: "package size mismatch" (no digest is computed
// then), "package checksum mismatch", or the file system's error.
Status verifyFile(platform::FileSystem& fs, const std::string& path, const records::Package& pkg);

// "package checksum mismatch" unless `digest`, 64 lower-case hex digits, is the signed one of
// `pkg`, compared byte for byte.
Status CheckDigest(const std::string& digest, const records::Package& pkg);

// The same checks on a file that is already open, read from its current position (the start,
// for a file just opened) to its end. The file stays open, so the caller can go on to use
// exactly the bytes that were checked.
Status verifyOpenFile(platform::ReadFile& file, const records::Package& pkg);

}  // namespace glv::cache
