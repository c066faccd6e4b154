// The files that install will move: hashed as extraction writes them, and flushed to stable
// storage behind it.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"
#include "release/digest.h"

namespace glv::install {

// Stands in, for extract, for the files at the given paths. Each byte written to one is
// hashed on a thread of its own as it goes by, and once the file is whole, it is flushed and
// closed on a thread of its own while extraction goes on: a large game file's
// flush then costs nothing but what is left of it when the package is done, and its digest
// no read of the file afterwards. Everything goes through the handle that made the file, so
// no extracted file is opened again.
//
// The results of each file are kept apart, as they rank apart among prepare's failures: a
// close is the end of that file's extraction, a flush comes after every source is looked up.
class SourceFlusher {
 public:
  explicit SourceFlusher(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  SourceFlusher(const SourceFlusher&) = delete;
  SourceFlusher& operator=(const SourceFlusher&) = delete;
  // Waits for every flush: the files are closed on every way out.
  ~SourceFlusher() { Join(); }

  // extract's opened hook: when `path` is one of the paths, puts in `file`'s place a file
  // that writes through to it and hashes what it writes.
  void Opened(const std::string& path, std::unique_ptr<platform::WriteFile>& file);
  // extract's written hook: takes over a file that Opened stood in for, to finish its digest,
  // flush it and close it on a thread of its own. A file whose extraction failed is never
  // taken: extract closes it, and its own error ranks before that close's.
  void Written(const std::string& path, std::unique_ptr<platform::WriteFile>& file);

  // Waits for every flush and close; the first close error in the order in which the files
  // were closed, which is extraction's order.
  Status Closed();

  // Waits as Closed does. The flush's result for the file at `path`, or nothing when no file
  // at that path was written to its end and closed here.
  std::optional<Status> Flushed(const std::string& path);

  // Waits as Closed does. The SHA-256 of what was written to the file at `path`, as 64
  // lower-case hex digits, or nothing when it was not hashed here (not taken, or the system
  // refused the hashing thread).
  std::optional<std::string> Sha256(const std::string& path);

 private:
  class Source;
  struct Job {
    std::string path;
    std::unique_ptr<platform::WriteFile> file;
    std::unique_ptr<release::BackgroundDigest> digest;  // none if it could not start
    const platform::WriteFile* stand_in = nullptr;      // what extract writes instead
    bool handed_over = false;  // taken once written; set before the thread starts
    // Set by the job's thread, read once it is joined.
    std::optional<std::string> sha256;
    Status synced;
    Status closed;
    std::thread thread;
  };

  void Join();

  std::vector<std::string> paths_;
  std::list<Job> jobs_;  // a list, so that a running thread's job never moves
};

}  // namespace glv::install
