// A Processes that passes starts to another one, records every start, and can be told to
// fail the Nth start or to fake it with a process that has already exited with a given
// code (any 32-bit code, as on Windows). Tests keep a handle on every process started
// through it, to await or end the programs that the code under test leaves running.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace glv::testing {

class FaultyProcesses final : public platform::Processes {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> args;
    std::shared_ptr<platform::Process> process;  // null when the start failed
  };

  // `real` must outlive this object.
  explicit FaultyProcesses(platform::Processes& real) : real_(real) {}
  // Ends and awaits every process still running that was started through this object.
  ~FaultyProcesses() override;

  // The `nth` start (counted from 1) fails with `message`.
  void FailStart(int nth, std::string message);
  // The `nth` start launches nothing; its process has exited with `code`. A non-empty
  // `result` is written first to the file that follows "-result" in the start's arguments,
  // as an updater run that answered with that document.
  void FakeExit(int nth, uint32_t code, std::string result = "");

  // Runs `hook` right after the `nth` start has launched its program, before Start returns:
  // something that happens on the disk while the started program runs.
  void AfterStart(int nth, std::function<void()> hook);

  // Runs `hook` once, at the first moment after a caller may have checked the bytes of
  // `program` and before it runs them: right after `program` is held, or right before it is
  // started by its path.
  void AfterCheck(std::string program, std::function<void()> hook);

  // From now on FileUsers answers what `users` returns for the files asked about, instead of
  // what the system says.
  using UsersScript =
      std::function<std::vector<platform::FileUser>(const std::vector<std::string>&)>;
  void ScriptFileUsers(UsersScript users);

  // Every start so far, failed ones included, in order.
  std::vector<Started> started() const;

  Result<std::unique_ptr<platform::Process>> Start(const std::string& program,
                                                   const std::vector<std::string>& args) override;
  // A start of the held program counts, is recorded and can be failed or faked like any other.
  Result<std::unique_ptr<platform::HeldProgram>> Hold(const std::string& program) override;
  bool processAlive(int64_t pid) override { return real_.processAlive(pid); }
  std::vector<platform::FileUser> FileUsers(const std::vector<std::string>& files) override;

 private:
  class Held;
  using Launcher = std::function<Result<std::unique_ptr<platform::Process>>()>;
  Result<std::unique_ptr<platform::Process>> Launch(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const Launcher& launch);
  void RunAfterCheck(const std::string& program);

  platform::Processes& real_;
  mutable std::mutex mu_;
  std::map<int, std::string> failures_;
  struct FakeRun {
    uint32_t code;
    std::string result;
  };
  std::map<int, FakeRun> fake_exits_;
  std::map<int, std::function<void()>> hooks_;
  std::map<std::string, std::function<void()>> after_check_;
  std::vector<Started> started_;
  UsersScript users_;
};

}  // namespace glv::testing
