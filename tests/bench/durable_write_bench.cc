// What durable writes cost: times atomicWrite, and a whole in-process install (hand-over,
// player-data backup, swap, handshake with the stand-in game), once over the real file system
// and once over a wrapper that drops every flush (the Syncs do nothing, RenameDurably is a
// plain rename), in temporary directories under GLV_TEST_TMP (or the system's).
//
//   glv-durable-write-bench [writes] [installs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "install/install.h"
#include "platform/atomic_write.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"

namespace {

using namespace glv;
using Clock = std::chrono::steady_clock;

// Owns the real file and forwards Write and Close to it, so the same bytes reach the same place in
// both timings. Sync alone stops here, which leaves the flush, apart from one extra virtual call,
// as the difference being measured.
class NoFlushFile final : public platform::WriteFile {
 public:
  explicit NoFlushFile(std::unique_ptr<platform::WriteFile> real) : real_(std::move(real)) {}
  Status Write(const char* data, size_t n) override { return real_->Write(data, n); }
  // Reports success, so a caller that checks its flush carries on exactly as it would after a real
  // one.
  Status Sync() override { return OkStatus(); }
  Status Close() override { return real_->Close(); }

 private:
  std::unique_ptr<platform::WriteFile> real_;
};

// The file system as it was before writes were made durable.
class NoFlushFileSystem final : public platform::FileSystem {
 public:
  explicit NoFlushFileSystem(platform::FileSystem& real) : real_(real) {}
  Result<std::unique_ptr<platform::ReadFile>> OpenRead(const std::string& p) override {
    return real_.OpenRead(p);
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWrite(const std::string& p,
                                                         platform::CreateMode mode,
                                                         uint32_t permission) override {
    // A failed open returns the real file system's error unchanged; only a file that did open is
    // wrapped, and the move hands its ownership to the wrapper.
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::WriteFile> file,
                         real_.OpenWrite(p, mode, permission));
    return std::unique_ptr<platform::WriteFile>(new NoFlushFile(std::move(file)));
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWriteFrom(const std::string& p,
                                                             int64_t length) override {
    return real_.OpenWriteFrom(p, length);
  }
  Status Rename(const std::string& a, const std::string& b) override { return real_.Rename(a, b); }
  // The rename itself still takes place, so later steps find the file under its new name; only the
  // durable variant of the call is replaced.
  Status RenameDurably(const std::string& a, const std::string& b) override {
    return real_.Rename(a, b);
  }
  // These two flush by path rather than through an open file, so NoFlushFile would not catch them
  // and they have to be stopped here as well.
  Status SyncFile(const std::string&) override { return OkStatus(); }
  Status SyncDirectory(const std::string&) override { return OkStatus(); }
  Result<bool> Link(const std::string& a, const std::string& b) override {
    return real_.Link(a, b);
  }
  Status Copy(const std::string& a, const std::string& b) override { return real_.Copy(a, b); }
  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    return real_.SameFile(a, b);
  }
  Status Remove(const std::string& p) override { return real_.Remove(p); }
  Status RemoveAll(const std::string& p) override { return real_.RemoveAll(p); }
  Status MakeDir(const std::string& p, uint32_t m) override { return real_.MakeDir(p, m); }
  Status MakeDirAll(const std::string& p, uint32_t m) override { return real_.MakeDirAll(p, m); }
  Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                  uint32_t m) override {
    return real_.MakeTempDir(parent, prefix, m);
  }
  Result<bool> Exists(const std::string& p, platform::Follow f) override {
    return real_.Exists(p, f);
  }
  Result<std::string> Absolute(const std::string& p) override { return real_.Absolute(p); }
  Result<std::string> Resolve(const std::string& p) override { return real_.Resolve(p); }
  Result<std::string> ExecutablePath() override { return real_.ExecutablePath(); }

 private:
  // Borrowed, not owned: the file system passed in must outlive this wrapper.
  platform::FileSystem& real_;
};

// Takes its own copy, so sorting leaves the caller's order alone. An even count yields the upper
// of the two middle values: 200 times give v[100], the 101st smallest, while 15 give v[7], the
// exact middle. A few unusually slow flushes therefore hardly move the figure.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Counts in double, so fractions survive: a write of 0.25 ms would be 0 in whole milliseconds.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median milliseconds of one atomicWrite of a journal-sized document.
double TimeWrites(platform::FileSystem& fs, int writes) {
  // Each call has its own directory, so the two file systems under comparison never work on the
  // same file.
  testing::TempDir dir;
  const std::string path = dir.Sub("transaction.json");
  const std::string journal(900, 'j');
  std::vector<double> times;
  for (int i = 0; i < writes; ++i) {
    const Clock::time_point start = Clock::now();
    // The path stays the same throughout, so each write after the first replaces the previous one.
    // A failure ends the program, since the time of a broken write would distort the median.
    if (!platform::atomicWrite(fs, path, journal).ok()) std::abort();
    times.push_back(MillisecondsSince(start));
  }
  return Median(times);
}

// Median milliseconds of one whole install; the new game confirms at once.
double TimeInstalls(platform::FileSystem& fs, int installs) {
  std::vector<double> times;
  for (int i = 0; i < installs; ++i) {
    // A new layout for each round keeps one install from starting on the result of another. It is
    // set up before the clock starts and torn down after the time is stored, so neither counts.
    testing::InstallLayout layout;
    layout.Configure({"ready " + platform::JoinPath(layout.work, "ready"), "ack confirm-exit"});
    layout.StartPreviousGame();
    // Only the file system varies between the two series; the processes are real in both.
    platform::Env env{&fs, nullptr, &platform::RealProcesses()};
    // A short poll keeps idle waiting small, since a coarse one would add delay to both series and
    // blur the cost of flushing.
    const install::InstallLimits limits{.poll = std::chrono::milliseconds(1)};
    const Clock::time_point start = Clock::now();
    Status installed = install::install(layout.opts, env, limits);
    times.push_back(MillisecondsSince(start));
    if (!installed.ok()) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().message().c_str());
      std::abort();
    }
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int writes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int installs = argc > 2 ? std::atoi(argv[2]) : 15;
  platform::FileSystem& durable = platform::RealFileSystem();
  // Wraps the very object that the durable runs use, so both series end in the same underlying
  // code.
  NoFlushFileSystem no_flush(durable);

  const double write_plain = TimeWrites(no_flush, writes);
  const double write_durable = TimeWrites(durable, writes);
  std::printf("atomicWrite (900 bytes), median of %d: %.3f ms without flushing, %.3f ms durable\n",
              writes, write_plain, write_durable);
  const double install_plain = TimeInstalls(no_flush, installs);
  const double install_durable = TimeInstalls(durable, installs);
  // The last figure is the difference of the two medians, not a median of paired differences: 40.0
  // and 55.5 ms print as +15.5 ms.
  std::printf("whole install, median of %d: %.1f ms without flushing, %.1f ms durable (+%.1f ms)\n",
              installs, install_plain, install_durable, install_durable - install_plain);
  return 0;
}
