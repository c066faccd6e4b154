// The `download` command. The package streams from the network into `package.zip.part` and,
// as it arrives, into a SHA-256 on a thread of its own; the count and the digest of exactly the
// bytes written there are compared with the signed size and digest, and only then is the part
// file renamed onto `package.zip`, so `package.zip` only ever holds a package that matched its
// release. No second pass reads the file back: the check is done when the last byte is.
#include "cache/download.h"

#include <chrono>
#include <memory>
#include <string>

#include "base/workspace.h"
#include "cache/differential.h"
#include "cache/package.h"
#include "http/http.h"
#include "platform/atomic_write.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "records/download_progress.h"
#include "release/digest.h"
#include "release/fetch.h"

namespace glv::cache {
namespace {

constexpr std::chrono::nanoseconds kDownloadTimeLimit = std::chrono::minutes(30);
constexpr uint32_t kPartFilePermission = 0666;

// Opens the part file only once the status is known to be 200, then writes the body to it and
// hands every piece written to the background hash. The receiving thread does the writing: it
// has the bytes already, and the file keeps the disk busy while the hash keeps the second core.
class PartFileSink final : public http::ResponseSink {
 public:
  PartFileSink(platform::FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  Status Start(int status) override {
    if (status != 200) return Error("download returned " + std::to_string(status));
    // The part file is the updater's own: a link planted at its name is replaced, never
    // written through.
    GLV_ASSIGN_OR_RETURN(file_,
                         fs_.OpenWrite(path_, platform::CreateMode::kReplace, kPartFilePermission));
    GLV_ASSIGN_OR_RETURN(digest_, release::StartBackgroundDigest());
    return OkStatus();
  }

  Status Write(const char* data, size_t n) override {
    GLV_TRY(file_->Write(data, n));
    digest_->Add(data, n);
    written_ += static_cast<int64_t>(n);
    return OkStatus();
  }

  // Closes the file if it was opened.
  Status Close() { return file_ ? file_->Close() : OkStatus(); }
  int64_t written() const { return written_; }
  // The SHA-256 of every byte written, once the hash has caught up. Only after a Get that
  // succeeded, so the body reached the sink.
  std::string Digest() { return digest_->Finish(); }

 private:
  platform::FileSystem& fs_;
  std::string path_;
  std::unique_ptr<platform::WriteFile> file_;
  // Destroyed with the sink on every way out, which ends its thread.
  std::unique_ptr<release::BackgroundDigest> digest_;
  int64_t written_ = 0;
};

}  // namespace

Status download(const options& opts, platform::Env& env) {
  GLV_ASSIGN_OR_RETURN(records::Release verified, cachedRelease(opts, *env.fs));
  GLV_TRY(CheckExpectedRelease(opts, verified));
  const records::Package& pkg = WindowsPackage(verified);

  if (pkg.Index) {
    GLV_ASSIGN_OR_RETURN(const Differential outcome, DifferentialDownload(opts, env, pkg));
    if (outcome == Differential::kDone) return OkStatus();
    // The whole package, as for a release without an index. The part file starts over, so the
    // record now says only that, and the game's progress bar watches the part file grow from
    // nothing rather than from what the differential run had written. The record serves the
    // progress bar alone: failing to write it fails nothing.
    const std::string stale = platform::JoinPath(opts.work, kPackagePartFile);
    GLV_ASSIGN_OR_RETURN(const bool written, env.fs->Exists(stale, platform::Follow::kNoLinks));
    if (written) GLV_TRY(env.fs->Remove(stale));
    platform::atomicWrite(*env.fs, platform::JoinPath(opts.work, kProgressFile),
                          records::EncodeDownloadProgress({.whole = true}))
        .Ignore();
  }

  const std::string part_path = platform::JoinPath(opts.work, kPackagePartFile);
  PartFileSink sink(*env.fs, part_path);
  std::unique_ptr<http::HttpClient> client = release::Client(*env.http, kDownloadTimeLimit);
  // One byte more than signed, so that a longer body shows without filling the disk.
  Status copied = client->Get(pkg.URL, sink, pkg.Size + 1);
  Status closed = sink.Close();
  GLV_TRY(copied);
  GLV_TRY(closed);
  // The size first, so that the digest of a body of the wrong length is never waited for.
  if (sink.written() != pkg.Size) return Error("download size does not match signed release");
  GLV_TRY(CheckDigest(sink.Digest(), pkg));
  return env.fs->Rename(part_path, platform::JoinPath(opts.work, kPackageFile));
}

}  // namespace glv::cache
