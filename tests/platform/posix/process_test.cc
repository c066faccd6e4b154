// Process control on POSIX: starting without a shell, exit codes, killing a process while
// another thread waits for it, and the question whether a process still runs.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace glv::platform {
namespace {

using testing::ReadFileOrMissing;
using testing::TempDir;
using testing::WriteFileOrDie;

std::unique_ptr<Process> StartOrDie(const std::string& program,
                                    const std::vector<std::string>& args) {
  Result<std::unique_ptr<Process>> started = RealProcesses().Start(program, args);
  EXPECT_TRUE(started.ok()) << started.error().message();
  return started.ok() ? std::move(started).value() : nullptr;
}

// Polls `done` for up to ten seconds; for states of other processes that nothing announces.
template <typename F>
bool Eventually(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ProcessTest, PassesArgumentsVerbatimAndReportsTheExitCode) {
  // No shell between us and the program: spaces, quotes and globs arrive unchanged.
  auto process = StartOrDie(
      "/bin/sh", {"-c", R"sh(test "$1" = "a b;*'" && exit 7; exit 1)sh", "sh", "a b;*'"});
  ASSERT_NE(process, nullptr);
  EXPECT_GT(process->Id(), 0);
  Result<uint32_t> first = process->Wait();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, 7u);
  Result<uint32_t> again = process->Wait();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 7u);
  EXPECT_TRUE(process->Kill().ok()) << "killing an ended process is no error";
}

// A held program's start runs the bytes that were read from it, though another program is
// renamed onto its name in between; its private copy goes with the hold.
TEST(ProcessTest, HeldProgramStartsTheBytesThatWereRead) {
  TempDir dir;
  const std::string program = dir.Sub("runner.exe");
  const std::string planted = dir.Sub("planted");
  const std::string out = dir.Sub("out");
  const std::string verified = "#!/bin/sh\necho verified > \"$1\"\n";
  WriteFileOrDie(program, verified);
  WriteFileOrDie(planted, "#!/bin/sh\necho planted > \"$1\"\n");
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0700), 0);

  Result<std::unique_ptr<HeldProgram>> held = RealProcesses().Hold(program);
  ASSERT_TRUE(held.ok()) << held.error().message();
  std::string bytes(4096, '\0');
  Result<size_t> got = (*held)->Bytes().ReadAt(0, bytes.data(), bytes.size());
  ASSERT_TRUE(got.ok()) << got.error().message();
  bytes.resize(*got);
  EXPECT_EQ(bytes, verified);
  ASSERT_EQ(::rename(planted.c_str(), program.c_str()), 0);

  Result<std::unique_ptr<Process>> started = (*held)->Start({out});
  ASSERT_TRUE(started.ok()) << started.error().message();
  Result<uint32_t> code = (*started)->Wait();
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(ReadFileOrMissing(out), "verified\n");

  held->reset();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"out", "runner.exe"}));

  Result<std::unique_ptr<HeldProgram>> missing = RealProcesses().Hold(dir.Sub("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir.Sub("none") + ": no such file or directory");
}

TEST(ProcessTest, StartFailureNamesTheProgram) {
  TempDir dir;
  std::string missing = dir.Sub("no-such-program");
  Result<std::unique_ptr<Process>> started = RealProcesses().Start(missing, {});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "start " + missing + ": no such file or directory");
}

TEST(ProcessTest, ChildGetsNullStdioAndNoInheritedDescriptor) {
  // A descriptor of ours without close-on-exec, as a library might leave one.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int leaked = ::fcntl(fds[1], F_DUPFD, 20);
  ASSERT_GE(leaked, 20);
  std::string script = R"sh([ "$(readlink /proc/$$/fd/0)" = /dev/null ] || exit 1
[ "$(readlink /proc/$$/fd/1)" = /dev/null ] || exit 2
[ "$(readlink /proc/$$/fd/2)" = /dev/null ] || exit 3
[ -e /proc/$$/fd/)sh" + std::to_string(leaked) +
                       R"sh( ] && exit 4
exit 0)sh";
  auto process = StartOrDie("/bin/sh", {"-c", script});
  ASSERT_NE(process, nullptr);
  Result<uint32_t> code = process->Wait();
  ::close(leaked);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, 0u);
}

TEST(ProcessTest, KillEndsTheProcessThatAnotherThreadWaitsFor) {
  auto process = StartOrDie("/bin/sleep", {"60"});
  ASSERT_NE(process, nullptr);
  std::optional<Result<uint32_t>> waited;
  std::thread waiter([&] { waited = process->Wait(); });
  EXPECT_TRUE(process->Kill().ok());
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  ASSERT_FALSE(waited->ok());
  EXPECT_EQ(waited->error().message(), "signal: killed");
  // Once reaped, a kill must not go out under that id any more: it is simply no error.
  EXPECT_TRUE(process->Kill().ok());
  Result<uint32_t> again = process->Wait();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "signal: killed");
}

TEST(ProcessAliveTest, IdsOutsideTheProcessRange) {
  const int64_t self = ::getpid();
  struct Case {
    const char* name;
    int64_t pid;
    bool alive;
  } cases[] = {
      {"zero", 0, false},
      {"negative", -1, false},
      {"most negative", INT64_MIN, false},
      {"self", self, true},
      // Only the low 32 bits count, as with the Windows call.
      {"self above 32 bits", (int64_t{1} << 32) + self, true},
      {"low bits zero", int64_t{1} << 32, false},
      {"low bits beyond pid range", 0x80000000LL, false},
      {"largest 32-bit", 0xFFFFFFFFLL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RealProcesses().processAlive(c.pid), c.alive);
  }
}

TEST(ProcessAliveTest, OwnChildRunningEndedAndReaped) {
  auto process = StartOrDie("/bin/sleep", {"60"});
  ASSERT_NE(process, nullptr);
  const int64_t pid = process->Id();
  EXPECT_TRUE(RealProcesses().processAlive(pid));

  ASSERT_TRUE(process->Kill().ok());
  // Await its end without reaping it: it stays a zombie, and a zombie has ended.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<pid_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(RealProcesses().processAlive(pid));
  // The query must not have reaped it: the status still reaches Wait().
  Result<uint32_t> waited = process->Wait();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(), "signal: killed");
  EXPECT_FALSE(RealProcesses().processAlive(pid));
}

TEST(ProcessAliveTest, ZombieOfAnotherParentHasEnded) {
  // The shell starts a child that waits for a go-ahead, then becomes a sleep that never
  // reaps it. The go-ahead comes only once the shell has become the sleep, since a shell
  // still running could reap the child itself.
  TempDir dir;
  std::string pid_file = dir.Sub("pid");
  auto parent =
      StartOrDie("/bin/sh", {"-c",
                             "(while [ ! -e \"$1.go\" ]; do sleep 0.01; done) & "
                             "echo $! > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; exec sleep 60",
                             "sh", pid_file});
  ASSERT_NE(parent, nullptr);
  ASSERT_TRUE(Eventually([&] { return ReadFileOrMissing(pid_file) != "<missing>"; }));
  const int64_t pid = std::stoll(ReadFileOrMissing(pid_file));
  const std::string comm = "/proc/" + std::to_string(parent->Id()) + "/comm";
  ASSERT_TRUE(Eventually([&] { return ReadFileOrMissing(comm) == "sleep\n"; }));
  WriteFileOrDie(pid_file + ".go", "");

  EXPECT_TRUE(Eventually([&] { return !RealProcesses().processAlive(pid); }));
  // Still in the process table, so the answer came from its state, not from its absence.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  EXPECT_NE(line.find(") Z "), std::string::npos) << line;

  EXPECT_TRUE(parent->Kill().ok());
  EXPECT_FALSE(parent->Wait().ok());
}

}  // namespace
}  // namespace glv::platform
