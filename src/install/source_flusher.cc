// Flushing the game's new files behind extraction.
#include "install/source_flusher.h"

#include <algorithm>
#include <system_error>

namespace glv::install {
namespace {

void FlushAndClose(platform::WriteFile& file, Status& synced, Status& closed) {
  synced = file.Sync();
  closed = file.Close();
}

}  // namespace

void SourceFlusher::Offer(const std::string& path, std::unique_ptr<platform::WriteFile>& file) {
  if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) return;
  Job& job = jobs_.emplace_back();
  job.path = path;
  job.file = std::move(file);
  try {
    job.thread = std::thread([&job] { FlushAndClose(*job.file, job.synced, job.closed); });
  } catch (const std::system_error&) {
    // Without a thread the flush waits here instead: slower, never wrong.
    FlushAndClose(*job.file, job.synced, job.closed);
  }
}

void SourceFlusher::Join() {
  for (Job& job : jobs_) {
    if (job.thread.joinable()) job.thread.join();
  }
}

Status SourceFlusher::Closed() {
  Join();
  for (const Job& job : jobs_) GLV_TRY(job.closed);
  return OkStatus();
}

std::optional<Status> SourceFlusher::Flushed(const std::string& path) {
  Join();
  for (const Job& job : jobs_) {
    if (job.path == path) return job.synced;
  }
  return std::nullopt;
}

}  // namespace glv::install
