// Recording and fault injection for program starts.
#include "support/faulty_processes.h"

#include <algorithm>
#include <utility>

#include "platform/atomic_write.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace glv::testing {
namespace {

// Hands out a process that the recorder keeps a handle on as well.
class SharedProcess final : public platform::Process {
 public:
  explicit SharedProcess(std::shared_ptr<platform::Process> process)
      : process_(std::move(process)) {}
  // Forwards to the shared process; destroying this wrapper drops one share, and the recorder's
  // own handle stays usable.
  int64_t Id() const override { return process_->Id(); }
  Result<uint32_t> Wait() override { return process_->Wait(); }
  Status Kill() override { return process_->Kill(); }

 private:
  std::shared_ptr<platform::Process> process_;
};

// Stands in for a started program in a faked run: Wait answers the code at once and Kill succeeds
// without effect, so the destructor's cleanup can treat it like a real process.
class ExitedProcess final : public platform::Process {
 public:
  explicit ExitedProcess(uint32_t code) : code_(code) {}
  int64_t Id() const override { return 0; }
  Result<uint32_t> Wait() override { return code_; }
  Status Kill() override { return OkStatus(); }

 private:
  uint32_t code_;
};

}  // namespace

FaultyProcesses::~FaultyProcesses() {
  for (Started& start : started_) {
    if (start.process == nullptr) continue;
    // Killed before the wait, which could otherwise block on a program that keeps running. Errors
    // are dropped, as the process may already have ended.
    start.process->Kill().Ignore();
    start.process->Wait().status().Ignore();
  }
}

void FaultyProcesses::FailStart(int nth, std::string message) {
  std::lock_guard<std::mutex> lock(mu_);
  // Keyed by start number: a second call for the same nth replaces the first. The number counts
  // from this object's first start, not from this call.
  failures_[nth] = std::move(message);
}

void FaultyProcesses::FakeExit(int nth, uint32_t code, std::string result) {
  std::lock_guard<std::mutex> lock(mu_);
  fake_exits_[nth] = FakeRun{code, std::move(result)};
}

void FaultyProcesses::AfterStart(int nth, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hooks_[nth] = std::move(hook);
}

void FaultyProcesses::AfterCheck(std::string program, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  after_check_[std::move(program)] = std::move(hook);
}

void FaultyProcesses::RunAfterCheck(const std::string& program) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = after_check_.find(program);
    if (found == after_check_.end()) return;
    // Taken out and erased under the lock but run after its release, so it runs once and may
    // itself call members that lock mu_, such as AfterCheck.
    hook = std::move(found->second);
    after_check_.erase(found);
  }
  hook();
}

class FaultyProcesses::Held final : public platform::HeldProgram {
 public:
  Held(FaultyProcesses& owner, std::string program, std::unique_ptr<platform::HeldProgram> real)
      : owner_(owner), program_(std::move(program)), real_(std::move(real)) {}
  platform::ReadFile& Bytes() override { return real_->Bytes(); }
  Result<std::unique_ptr<platform::Process>> Start(const std::vector<std::string>& args) override {
    // Does not call RunAfterCheck, as Hold did so when the program was held.
    return owner_.Launch(program_, args, [&] { return real_->Start(args); });
  }

 private:
  FaultyProcesses& owner_;
  const std::string program_;
  std::unique_ptr<platform::HeldProgram> real_;
};

void FaultyProcesses::ScriptFileUsers(UsersScript users) {
  std::lock_guard<std::mutex> lock(mu_);
  users_ = std::move(users);
}

std::vector<platform::FileUser> FaultyProcesses::FileUsers(const std::vector<std::string>& files) {
  UsersScript users;
  {
    std::lock_guard<std::mutex> lock(mu_);
    users = users_;
  }
  // Works on a copy, so the script runs without the lock. Without a script, the real answer is
  // returned.
  return users ? users(files) : real_.FileUsers(files);
}

Result<std::unique_ptr<platform::HeldProgram>> FaultyProcesses::Hold(const std::string& program) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::HeldProgram> real, real_.Hold(program));
  // Runs only once the real hold succeeded; a failed hold leaves the hook pending for a later
  // attempt.
  RunAfterCheck(program);
  return std::unique_ptr<platform::HeldProgram>(
      std::make_unique<Held>(*this, program, std::move(real)));
}

std::vector<FaultyProcesses::Started> FaultyProcesses::started() const {
  std::lock_guard<std::mutex> lock(mu_);
  return started_;
}

Result<std::unique_ptr<platform::Process>> FaultyProcesses::Start(
    const std::string& program, const std::vector<std::string>& args) {
  RunAfterCheck(program);
  return Launch(program, args, [&] { return real_.Start(program, args); });
}

Result<std::unique_ptr<platform::Process>> FaultyProcesses::Launch(
    const std::string& program, const std::vector<std::string>& args, const Launcher& launch) {
  // Held to the end of the launch, so starts are serialized and started_.back() stays this start's
  // entry. The hook run below must therefore not call members that lock mu_, such as started().
  std::lock_guard<std::mutex> lock(mu_);
  int nth = static_cast<int>(started_.size()) + 1;
  // Recorded before the outcome is known, so a failed start also uses up a number: after two
  // starts, failed or not, the next is number 3.
  started_.push_back(Started{program, args, nullptr});
  // Looked up before the fakes, so a failure set for the same nth wins.
  if (auto failure = failures_.find(nth); failure != failures_.end()) {
    return Error(failure->second);
  }
  std::shared_ptr<platform::Process> process;
  if (auto fake = fake_exits_.find(nth); fake != fake_exits_.end()) {
    if (!fake->second.result.empty()) {
      const auto flag = std::find(args.begin(), args.end(), "-result");
      // The flag needs a value after it: {"-result", "out"} writes to "out", while a trailing
      // "-result" fails the start.
      if (flag == args.end() || flag + 1 == args.end()) return Error("fake run: no -result");
      GLV_TRY(platform::atomicWrite(platform::RealFileSystem(), *(flag + 1), fake->second.result));
    }
    process = std::make_shared<ExitedProcess>(fake->second.code);
  } else {
    Result<std::unique_ptr<platform::Process>> real = launch();
    if (!real.ok()) return real.error();
    process = std::move(real).value();
  }
  started_.back().process = process;
  // The process is already recorded here, so it is killed and awaited by the destructor whatever
  // the hook does to the disk.
  if (auto hook = hooks_.find(nth); hook != hooks_.end()) hook->second();
  return std::unique_ptr<platform::Process>(std::make_unique<SharedProcess>(process));
}

}  // namespace glv::testing
