// The cached package: re-verifying `release.json` and checking a file against the signed
// size and digest. Shared by `download` and `prepare`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/options.h"
#include "platform/file_system.h"
#include "records/release.h"
#include "records/release_note.h"
#include "release/digest.h"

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

// The package checked while it is read for another purpose, so that it is read once: its size
// is compared at once, and every byte that a reader takes in file order is handed to a SHA-256
// on a thread of its own, so the bytes hashed are the very bytes the reader was given. Verdict
// hashes whatever the reads left out (the central directory that a zip reader reads first,
// the gaps between the parts it reads) and decides.
class CheckedPackage {
 public:
  // Takes the open package file. "package size mismatch" at once when its size is not the
  // signed one; else StartBackgroundDigest's errors, or the file system's.
  [[nodiscard]] static Result<std::unique_ptr<CheckedPackage>> Start(
      std::unique_ptr<platform::ReadFile> file, const records::Package& pkg);

  CheckedPackage(const CheckedPackage&) = delete;
  CheckedPackage& operator=(const CheckedPackage&) = delete;
  ~CheckedPackage();

  // A reader of the package through which the reads are hashed. Must not outlive this object,
  // and is not read from once Verdict has been asked.
  std::unique_ptr<platform::ReadFile> Reader();

  // Reads and hashes the rest of the file to its end, then: "package size mismatch" when the
  // bytes up to the end are not the signed size, "package checksum mismatch" when their
  // SHA-256 is not the signed one, or the file system's error for a read that failed. The
  // same answer on every call.
  Status Verdict();

 private:
  class HashedReader;
  CheckedPackage(std::unique_ptr<platform::ReadFile> file, const records::Package& pkg,
                 std::unique_ptr<release::BackgroundDigest> digest)
      : file_(std::move(file)), pkg_(pkg), digest_(std::move(digest)) {}
  Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t n);
  // Reads from the file and hashes the bytes from hashed_ up to `end`, or to the end of the
  // file when it comes first.
  Status HashUpTo(uint64_t end);

  std::unique_ptr<platform::ReadFile> file_;
  records::Package pkg_;
  std::unique_ptr<release::BackgroundDigest> digest_;
  uint64_t hashed_ = 0;              // every byte before this offset has been handed to the digest
  std::unique_ptr<char[]> buffer_;   // for the bytes that the reads left out
  std::optional<Error> read_error_;  // a read of those bytes that failed
  std::optional<Status> verdict_;
};

}  // namespace glv::cache
