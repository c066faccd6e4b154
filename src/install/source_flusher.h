// The files that install will move, flushed to stable storage as extraction writes them.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::install {

// Takes over, from extract, the files at the given paths, and flushes and closes each on a
// thread of its own while extraction goes on: a large game file's flush then costs nothing
// but what is left of it when the package is done, instead of a wait of its own afterwards.
// Flushing through the handle that wrote the file means no extracted file is opened again.
//
// The two results of each file are kept apart, as they rank apart among prepare's failures:
// a close is the end of that file's extraction, a flush comes after every source is looked up.
class SourceFlusher {
 public:
  explicit SourceFlusher(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  SourceFlusher(const SourceFlusher&) = delete;
  SourceFlusher& operator=(const SourceFlusher&) = delete;
  // Waits for every flush: the files are closed on every way out.
  ~SourceFlusher() { Join(); }

  // extract's WrittenHook: takes `file` when `path` is one of the paths.
  void Offer(const std::string& path, std::unique_ptr<platform::WriteFile>& file);

  // Waits for every flush and close; the first close error in the order in which the files
  // were offered, which is extraction's order.
  Status Closed();

  // Waits as Closed does; the flush's result for the file at `path`, or nothing when no file
  // at that path was taken.
  std::optional<Status> Flushed(const std::string& path);

 private:
  struct Job {
    std::string path;
    std::unique_ptr<platform::WriteFile> file;
    Status synced;  // set by the job's thread, read once it is joined
    Status closed;
    std::thread thread;
  };

  void Join();

  std::vector<std::string> paths_;
  std::list<Job> jobs_;  // a list, so that a running thread's job never moves
};

}  // namespace glv::install
