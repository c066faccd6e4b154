// Re-verifying the cached release and checking a package file against it.
#include "cache/package.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <string>

#include "base/workspace.h"
#include "platform/path.h"
#include "release/digest.h"
#include "release/verify.h"

namespace glv::cache {
namespace {

constexpr std::string_view kSizeMismatch = "package size mismatch";

// How far ahead of the last hashed byte a read may start for the bytes in between to be read
// and hashed at once: a zip entry's local header ends in its name and extra field (128 KiB at
// most), which a reader skips, and a data descriptor may follow its data. Reads further ahead
// (the central directory, read first) are hashed at the end.
constexpr uint64_t kLargestGap = 256 * 1024;
constexpr size_t kGapBufferSize = 256 * 1024;

}  // namespace

// Verification runs afresh on every call, so `download` and `packageInfo` work from the bytes on
// disk now, not from what an earlier run accepted.
Result<records::Release> cachedRelease(const options& opts, platform::FileSystem& fs) {
  GLV_ASSIGN_OR_RETURN(std::string bytes,
                       platform::ReadWholeFile(fs, platform::JoinPath(opts.work, kReleaseFile)));
  return release::Verify(bytes);
}

// The reference points into `verified` and is good only while that release lives.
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

// Returns a copy, because the release that WindowsPackage refers into is local and ends with this
// call.
Result<records::Package> packageInfo(const options& opts, platform::FileSystem& fs) {
  GLV_ASSIGN_OR_RETURN(records::Release verified, cachedRelease(opts, fs));
  return WindowsPackage(verified);
}

// A file that cannot be opened is an error like a mismatch, so `check` reports either one as not
// cached.
Status verifyFile(platform::FileSystem& fs, const std::string& path, const records::Package& pkg) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> file, fs.OpenRead(path));
  return verifyOpenFile(*file, pkg);
}

Status verifyOpenFile(platform::ReadFile& file, const records::Package& pkg) {
  GLV_ASSIGN_OR_RETURN(int64_t size, file.Size());
  // Checked first so that a file of the wrong size is never hashed.
  if (size != pkg.Size) return Error(std::string(kSizeMismatch));
  GLV_ASSIGN_OR_RETURN(std::string digest, release::Digest(file));
  return CheckDigest(digest, pkg);
}

// `download` hashes while streaming and verifyOpenFile hashes a file; both end in this one
// comparison.
Status CheckDigest(const std::string& digest, const records::Package& pkg) {
  if (digest != pkg.SHA256) return Error("package checksum mismatch");
  return OkStatus();
}

// Reads through the package on behalf of its owner.
class CheckedPackage::HashedReader final : public platform::ReadFile {
 public:
  explicit HashedReader(CheckedPackage& package) : package_(package) {}
  Result<size_t> Read(char* buffer, size_t n) override {
    GLV_ASSIGN_OR_RETURN(size_t got, package_.ReadAt(position_, buffer, n));
    position_ += got;
    return got;
  }
  Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) override {
    return package_.ReadAt(static_cast<uint64_t>(offset), buffer, n);
  }
  Result<int64_t> Size() override { return package_.file_->Size(); }

 private:
  CheckedPackage& package_;
  uint64_t position_ = 0;
};

Result<std::unique_ptr<CheckedPackage>> CheckedPackage::Start(
    std::unique_ptr<platform::ReadFile> file, const records::Package& pkg) {
  GLV_ASSIGN_OR_RETURN(int64_t size, file->Size());
  if (size != pkg.Size) return Error(std::string(kSizeMismatch));
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<release::BackgroundDigest> digest,
                       release::StartBackgroundDigest());
  return std::unique_ptr<CheckedPackage>(
      new CheckedPackage(std::move(file), pkg, std::move(digest)));
}

CheckedPackage::~CheckedPackage() = default;

std::unique_ptr<platform::ReadFile> CheckedPackage::Reader() {
  return std::make_unique<HashedReader>(*this);
}

Result<size_t> CheckedPackage::ReadAt(uint64_t offset, char* buffer, size_t n) {
  assert(!verdict_);
  if (offset > hashed_ && offset - hashed_ <= kLargestGap && !read_error_) {
    if (Status gap = HashUpTo(offset); !gap.ok()) read_error_ = gap.error();
  }
  GLV_ASSIGN_OR_RETURN(size_t got, file_->ReadAt(static_cast<int64_t>(offset), buffer, n));
  // Only bytes that continue the hashed ones are handed over: a read that starts behind them
  // takes what is new, one far ahead waits for Verdict.
  if (offset <= hashed_ && got > hashed_ - offset) {
    const size_t known = static_cast<size_t>(hashed_ - offset);
    digest_->Add(buffer + known, got - known);
    hashed_ = offset + got;
  }
  return got;
}

Status CheckedPackage::HashUpTo(uint64_t end) {
  if (!buffer_) buffer_ = std::make_unique<char[]>(kGapBufferSize);
  while (hashed_ < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(end - hashed_, kGapBufferSize));
    GLV_ASSIGN_OR_RETURN(size_t got,
                         file_->ReadAt(static_cast<int64_t>(hashed_), buffer_.get(), want));
    if (got == 0) break;
    digest_->Add(buffer_.get(), got);
    hashed_ += got;
  }
  return OkStatus();
}

Status CheckedPackage::Verdict() {
  if (verdict_) return *verdict_;
  // One byte past the signed size is enough to tell a file that has grown since it was opened.
  Status read = read_error_ ? Status(*read_error_) : HashUpTo(static_cast<uint64_t>(pkg_.Size) + 1);
  const std::string digest = digest_->Finish();
  if (!read.ok()) {
    verdict_ = read;
  } else if (hashed_ != static_cast<uint64_t>(pkg_.Size)) {
    verdict_ = Error(std::string(kSizeMismatch));
  } else {
    verdict_ = CheckDigest(digest, pkg_);
  }
  return *verdict_;
}

}  // namespace glv::cache
