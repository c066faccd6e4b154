// Process control on POSIX: starting without a shell, exit codes, killing a process while
// another thread waits for it, and the question whether a process still runs.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
#include <vector>

#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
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

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A held program's start runs the bytes that were read from it, though other programs are
// renamed onto its name, and onto any name its private copy has, in between. The programs are
// binaries, as the updater is: the shell, told to leave a mark, and `false`, which leaves none.
TEST(ProcessTest, HeldProgramStartsTheBytesThatWereRead) {
  TempDir dir;
  const std::string program = dir.Sub("runner.exe");
  const std::string out = dir.Sub("out");
  std::filesystem::copy_file("/bin/sh", program);
  for (const char* planted : {"planted-0", "planted-1"}) {
    std::filesystem::copy_file("/bin/false", dir.Sub(planted));
  }

  Result<std::unique_ptr<HeldProgram>> held = RealProcesses().Hold(program);
  ASSERT_TRUE(held.ok()) << held.error().message();
  Result<std::unique_ptr<ReadFile>> shell = RealFileSystem().OpenRead("/bin/sh");
  ASSERT_TRUE(shell.ok());
  Result<bool> same = SameContent((*held)->Bytes(), **shell);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_TRUE(*same);
  // The copy has no name left to swap; any that it had is swapped all the same.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"planted-0", "planted-1", "runner.exe"}));
  for (const std::string& name : Names(dir.path())) {
    if (name.starts_with(".held-")) {
      std::filesystem::rename(dir.Sub("planted-1"), JoinPath(dir.Sub(name), "runner.exe"));
    }
  }
  ASSERT_EQ(::rename(dir.Sub("planted-0").c_str(), program.c_str()), 0);

  Result<std::unique_ptr<Process>> started = (*held)->Start({"-c", "echo verified > \"$0\"", out});
  ASSERT_TRUE(started.ok()) << started.error().message();
  Result<uint32_t> code = (*started)->Wait();
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(ReadFileOrMissing(out), "verified\n");

  held->reset();
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"out", "planted-1", "runner.exe"}));

  Result<std::unique_ptr<HeldProgram>> missing = RealProcesses().Hold(dir.Sub("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir.Sub("none") + ": no such file or directory");
}

// A held program starts as any program does: null standard streams, no descriptor of ours
// (the held one included), no blocked signal, SIGPIPE at its default, its name as held.
TEST(ProcessTest, HeldProgramStartsWithTheSetUpOfAnyStart) {
  TempDir dir;
  const std::string program = dir.Sub("runner.exe");
  std::filesystem::copy_file("/bin/sh", program);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int leaked = ::fcntl(fds[1], F_DUPFD, 20);
  ASSERT_GE(leaked, 20);
  // Blocked and ignored here, as a game might leave them.
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe_only, &before), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);

  const std::string script = R"sh([ "$(readlink /proc/$$/fd/0)" = /dev/null ] || exit 1
[ "$(readlink /proc/$$/fd/1)" = /dev/null ] || exit 2
[ "$(readlink /proc/$$/fd/2)" = /dev/null ] || exit 3
for f in /proc/$$/fd/*; do
  case ${f##*/} in 0|1|2) ;; *) [ -e "$f" ] && exit 4 ;; esac
done
grep -q '^SigBlk:	0*$' /proc/$$/status || exit 5
ignored=$(sed -n 's/^SigIgn:	//p' /proc/$$/status)
[ $((0x$ignored & 0x1000)) = 0 ] || exit 6
[ "$(tr '\0' '\n' < /proc/$$/cmdline | head -n 1)" = "$0" ] || exit 7
exit 0)sh";
  Result<std::unique_ptr<HeldProgram>> held = RealProcesses().Hold(program);
  ASSERT_TRUE(held.ok()) << held.error().message();
  Result<std::unique_ptr<Process>> started = (*held)->Start({"-c", script, program});
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(leaked);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(started.ok()) << started.error().message();
  Result<uint32_t> code = (*started)->Wait();
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, 0u);
}

// A hold's private copy exists by name only while it is made. What a holder killed in that
// time left is removed by the next sweep, once the holder has ended; a copy whose holder may
// still run, any other name, and anything that is no directory stay, and no link is followed.
TEST(ProcessTest, AbandonedHoldsAreRemovedAndLiveOnesKept) {
  TempDir outside;
  WriteFileOrDie(outside.Sub("kept"), "not the workspace's");
  TempDir dir;
  // A process that has ended and been reaped: its id is no live process's.
  Result<std::unique_ptr<Process>> ended = RealProcesses().Start("/bin/true", {});
  ASSERT_TRUE(ended.ok());
  ASSERT_TRUE((*ended)->Wait().ok());
  const std::string dead = std::to_string((*ended)->Id());
  const std::string self = std::to_string(::getpid());
  auto copy_in = [&](const std::string& name) {
    std::filesystem::create_directory(dir.Sub(name));
    WriteFileOrDie(JoinPath(dir.Sub(name), "runner.exe"), "a whole updater");
  };
  copy_in(".held-" + dead + "-1");
  ASSERT_EQ(
      ::symlink(outside.path().c_str(), JoinPath(dir.Sub(".held-" + dead + "-1"), "out").c_str()),
      0);
  copy_in(".held-" + self + "-2");
  copy_in(".held-1");        // no holder named
  copy_in(".held-" + dead);  // nor here
  copy_in(".held-x" + dead + "-3");
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.Sub(".held-" + dead + "-4").c_str()), 0);
  WriteFileOrDie(dir.Sub(".held-" + dead + "-5"), "a file");

  Status swept = RemoveAbandonedHolds(dir.path());
  ASSERT_TRUE(swept.ok()) << swept.error().message();
  std::vector<std::string> expected = {
      ".held-" + dead, ".held-" + dead + "-4", ".held-" + dead + "-5", ".held-" + self + "-2",
      ".held-1",       ".held-x" + dead + "-3"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
  EXPECT_EQ(Names(outside.path()), (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(RemoveAbandonedHolds(dir.Sub("missing")).ok());
}

// A holder killed while it copies leaves its copy, which is kept while the holder lives and
// removed once it is gone, by the next hold beside it.
TEST(ProcessTest, AKilledHoldersCopyGoesWithTheNextHold) {
  TempDir dir;
  const std::string program = dir.Sub("runner.exe");
  std::filesystem::copy_file("/bin/true", program);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The directory of a copy in the making, as a hold names it.
    const std::string copying = JoinPath(dir.path(), ".held-" + std::to_string(::getpid()) + "-7");
    if (::mkdir(copying.c_str(), 0700) == 0 && ::write(ready[1], "x", 1) == 1) ::pause();
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const std::string left = ".held-" + std::to_string(holder) + "-7";
  ASSERT_TRUE(RemoveAbandonedHolds(dir.path()).ok());
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{left, "runner.exe"}));

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  Result<std::unique_ptr<HeldProgram>> held = RealProcesses().Hold(program);
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"runner.exe"}));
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
