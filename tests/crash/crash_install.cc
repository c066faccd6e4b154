// A test-only stand-in for the updater that dies in the middle of a command. It runs the
// updater's own driver with the real platform, wrapped so that at one chosen point of the
// run it ends every program it started (as a power cut would), writes a "reached" file and
// then blocks until the test kills it. Built only with the tests; nothing of it is in the
// updater.
//
// Usage: glv-crash-install <point> <reached file> <updater command line after the program>
//   change:N         just before the Nth change to a directory's entries that the run makes
//                    (a file created or truncated, a rename, a link, a copy, a removal, a
//                    directory made), whether or not the change then succeeds
//   trace            never: each change is appended to the reached file as a line
//                    "<operation> <path>" instead, and the run goes to its end
//   healthy:absent   at the first look for the healthy marker that finds none
//   healthy:present  at the first look for the healthy marker that finds it
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/workspace.h"
#include "driver/driver.h"
#include "driver/result.h"
#include "http/real_env.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

using namespace glv;

// Every program that the run started, so that the crash can take them down with it.
class RecordingProcesses final : public platform::Processes {
 public:
  explicit RecordingProcesses(platform::Processes& real) : real_(real) {}

  Result<std::unique_ptr<platform::Process>> Start(const std::string& program,
                                                   const std::vector<std::string>& args) override {
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::Process> started, real_.Start(program, args));
    std::shared_ptr<platform::Process> shared = std::move(started);
    std::lock_guard<std::mutex> lock(mu_);
    started_.push_back(shared);
    return std::unique_ptr<platform::Process>(new Shared(shared));
  }
  // Only the game's side holds programs; the updater never does.
  Result<std::unique_ptr<platform::HeldProgram>> Hold(const std::string& program) override {
    return real_.Hold(program);
  }
  bool processAlive(int64_t pid) override { return real_.processAlive(pid); }
  std::vector<platform::FileUser> FileUsers(const std::vector<std::string>& files) override {
    return real_.FileUsers(files);
  }

  void EndAll() {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& process : started_) {
      process->Kill().Ignore();
      process->Wait().status().Ignore();
    }
  }

 private:
  class Shared final : public platform::Process {
   public:
    explicit Shared(std::shared_ptr<platform::Process> real) : real_(std::move(real)) {}
    int64_t Id() const override { return real_->Id(); }
    Result<uint32_t> Wait() override { return real_->Wait(); }
    Status Kill() override { return real_->Kill(); }

   private:
    std::shared_ptr<platform::Process> real_;
  };

  platform::Processes& real_;
  std::mutex mu_;
  std::vector<std::shared_ptr<platform::Process>> started_;
};

class CrashingFileSystem final : public platform::FileSystem {
 public:
  CrashingFileSystem(platform::FileSystem& real, RecordingProcesses& processes, std::string point,
                     std::string reached)
      : real_(real), processes_(processes), point_(std::move(point)), reached_(std::move(reached)) {
    if (point_.starts_with("change:")) change_at_ = std::atoi(point_.c_str() + 7);
  }

  Result<std::unique_ptr<platform::ReadFile>> OpenRead(const std::string& path) override {
    return real_.OpenRead(path);
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWrite(const std::string& path,
                                                         platform::CreateMode mode,
                                                         uint32_t permission) override {
    BeforeChange("create", path);
    return real_.OpenWrite(path, mode, permission);
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWriteFrom(const std::string& path,
                                                             int64_t length) override {
    BeforeChange("create", path);
    return real_.OpenWriteFrom(path, length);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    BeforeChange("rename", from + " " + to);
    return real_.Rename(from, to);
  }
  Status RenameDurably(const std::string& from, const std::string& to) override {
    BeforeChange("rename", from + " " + to);
    return real_.RenameDurably(from, to);
  }
  Result<bool> Link(const std::string& existing, const std::string& name) override {
    BeforeChange("link", existing + " " + name);
    return real_.Link(existing, name);
  }
  Status Copy(const std::string& from, const std::string& to) override {
    BeforeChange("copy", from + " " + to);
    return real_.Copy(from, to);
  }
  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    return real_.SameFile(a, b);
  }
  Status SyncFile(const std::string& path) override { return real_.SyncFile(path); }
  Status SyncDirectory(const std::string& path) override { return real_.SyncDirectory(path); }
  Status Remove(const std::string& path) override {
    BeforeChange("remove", path);
    return real_.Remove(path);
  }
  Status RemoveAll(const std::string& path) override {
    BeforeChange("remove", path);
    return real_.RemoveAll(path);
  }
  Status MakeDir(const std::string& path, uint32_t permission) override {
    BeforeChange("mkdir", path);
    return real_.MakeDir(path, permission);
  }
  Status MakeDirAll(const std::string& path, uint32_t permission) override {
    BeforeChange("mkdir", path);
    return real_.MakeDirAll(path, permission);
  }
  Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                  uint32_t permission) override {
    BeforeChange("mkdir", parent);
    return real_.MakeTempDir(parent, prefix, permission);
  }
  Result<bool> Exists(const std::string& path, platform::Follow follow) override {
    Result<bool> exists = real_.Exists(path, follow);
    if (platform::BaseName(path) == kHealthyFile && exists.ok()) {
      if ((point_ == "healthy:absent" && !*exists) || (point_ == "healthy:present" && *exists)) {
        Crash();
      }
    }
    return exists;
  }
  Result<std::string> Absolute(const std::string& path) override { return real_.Absolute(path); }
  Result<std::string> Resolve(const std::string& path) override { return real_.Resolve(path); }
  Result<std::string> ExecutablePath() override { return real_.ExecutablePath(); }

 private:
  void BeforeChange(const char* operation, const std::string& what) {
    if (point_ == "trace") {
      std::ofstream(reached_, std::ios::binary | std::ios::app) << operation << ' ' << what << '\n';
    }
    if (++changes_ == change_at_) Crash();
  }

  // Never returns: the test ends this process from outside.
  [[noreturn]] void Crash() {
    processes_.EndAll();
    std::ofstream(reached_, std::ios::binary) << point_;
    std::promise<void>().get_future().wait();
    std::abort();
  }

  platform::FileSystem& real_;
  RecordingProcesses& processes_;
  const std::string point_;
  const std::string reached_;
  int change_at_ = 0;
  int changes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  platform::Env real = http::RealEnv();
  RecordingProcesses processes(*real.processes);
  CrashingFileSystem fs(*real.fs, processes, argv[1], argv[2]);
  platform::Env env{&fs, real.http, &processes};

  std::vector<std::string> args = {argv[0]};
  args.insert(args.end(), argv + 3, argv + argc);
  std::string result_path;
  const Status status = driver::run(args, env, driver::RealCommands(), result_path);
  if (status.ok()) return 0;
  driver::emit(fs, result_path, driver::FailureDocument(status.error().message())).Ignore();
  return 1;
}
