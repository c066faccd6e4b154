// Hashing and flushing the game's new files behind extraction.
#include "install/source_flusher.h"

#include <algorithm>
#include <system_error>

namespace glv::install {

// What extract writes in place of a source.
class SourceFlusher::Source final : public platform::WriteFile {
 public:
  explicit Source(Job& job) : job_(job) {}

  Status Write(const char* data, size_t n) override {
    GLV_TRY(job_.file->Write(data, n));
    if (job_.digest) job_.digest->Add(data, n);
    return OkStatus();
  }
  Status Sync() override { return job_.file->Sync(); }
  // Only when the file's extraction failed: a whole file is taken over before its close.
  Status Close() override { return job_.file->Close(); }

 private:
  Job& job_;
};

namespace {

void Finish(std::unique_ptr<release::BackgroundDigest>& digest, platform::WriteFile& file,
            std::optional<std::string>& sha256, Status& synced, Status& closed) {
  if (digest) sha256 = digest->Finish();
  digest.reset();  // its blocks
  synced = file.Sync();
  closed = file.Close();
}

}  // namespace

void SourceFlusher::Opened(const std::string& path, std::unique_ptr<platform::WriteFile>& file) {
  if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) return;
  Job& job = jobs_.emplace_back();
  job.path = path;
  job.file = std::move(file);
  // Without a hashing thread the source is read back for its digest later: slower, never wrong.
  Result<std::unique_ptr<release::BackgroundDigest>> digest = release::StartBackgroundDigest();
  if (digest.ok()) job.digest = std::move(digest).value();
  file = std::make_unique<Source>(job);
  job.stand_in = file.get();
}

void SourceFlusher::Written(const std::string& path, std::unique_ptr<platform::WriteFile>& file) {
  auto taken = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) {
    return job.path == path && job.stand_in == file.get() && !job.handed_over;
  });
  if (taken == jobs_.end()) return;
  Job& job = *taken;
  file.reset();
  job.handed_over = true;
  try {
    job.thread = std::thread(
        [&job] { Finish(job.digest, *job.file, job.sha256, job.synced, job.closed); });
  } catch (const std::system_error&) {
    // Without a thread the flush waits here instead: slower, never wrong.
    Finish(job.digest, *job.file, job.sha256, job.synced, job.closed);
  }
}

void SourceFlusher::Join() {
  for (Job& job : jobs_) {
    if (job.thread.joinable()) job.thread.join();
  }
}

Status SourceFlusher::Closed() {
  Join();
  for (const Job& job : jobs_) {
    if (job.handed_over) GLV_TRY(job.closed);
  }
  return OkStatus();
}

std::optional<Status> SourceFlusher::Flushed(const std::string& path) {
  Join();
  for (const Job& job : jobs_) {
    if (job.path == path && job.handed_over) return job.synced;
  }
  return std::nullopt;
}

std::optional<std::string> SourceFlusher::Sha256(const std::string& path) {
  Join();
  for (const Job& job : jobs_) {
    if (job.path == path && job.handed_over) return job.sha256;
  }
  return std::nullopt;
}

}  // namespace glv::install
