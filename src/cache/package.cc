// Re-verifying the cached release and checking a package file against it.
#include "cache/package.h"

#include <memory>
#include <string>

#include "base/workspace.h"
#include "platform/path.h"
#include "release/digest.h"
#include "release/verify.h"

namespace glv::cache {

Result<records::Release> cachedRelease(const options& opts, platform::FileSystem& fs) {
  GLV_ASSIGN_OR_RETURN(std::string bytes,
                       platform::ReadWholeFile(fs, platform::JoinPath(opts.work, kReleaseFile)));
  return release::Verify(bytes);
}

const records::Package& WindowsPackage(const records::Release& verified) {
  return verified.Packages.at("windows");
}

records::ReleaseNote NoteOf(const records::Release& verified) {
  return {
      .id = verified.ID, .sequence = verified.Sequence, .sha256 = WindowsPackage(verified).SHA256};
}

Status CheckExpectedRelease(const options& opts, const records::Release& verified) {
  if (opts.release.empty()) return OkStatus();
  GLV_ASSIGN_OR_RETURN(const records::ReleaseNote expected, records::ParseReleasePin(opts.release));
  if (!records::SameRelease(expected, NoteOf(verified))) {
    return Error(std::string(kNotTheExpectedRelease));
  }
  return OkStatus();
}

Result<records::Package> packageInfo(const options& opts, platform::FileSystem& fs) {
  GLV_ASSIGN_OR_RETURN(records::Release verified, cachedRelease(opts, fs));
  return WindowsPackage(verified);
}

Status verifyFile(platform::FileSystem& fs, const std::string& path, const records::Package& pkg) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> file, fs.OpenRead(path));
  return verifyOpenFile(*file, pkg);
}

Status verifyOpenFile(platform::ReadFile& file, const records::Package& pkg) {
  GLV_ASSIGN_OR_RETURN(int64_t size, file.Size());
  // Checked first so that a file of the wrong size is never hashed.
  if (size != pkg.Size) return Error("package size mismatch");
  GLV_ASSIGN_OR_RETURN(std::string digest, release::Digest(file));
  return CheckDigest(digest, pkg);
}

Status CheckDigest(const std::string& digest, const records::Package& pkg) {
  if (digest != pkg.SHA256) return Error("package checksum mismatch");
  return OkStatus();
}

}  // namespace glv::cache
