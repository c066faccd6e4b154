// Processes on POSIX: posix_spawn for the start, waitid/waitpid for the end, kill for the
// end on demand, and the kernel's process table for the question whether a process runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"

extern char** environ;

namespace glv::platform {
namespace {

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string SystemMessage(int err) {
  char buffer[256];
  // GNU strerror_r: returns the message, which may or may not live in `buffer`.
  return LowerFirst(strerror_r(err, buffer, sizeof buffer));
}

std::string SignalMessage(int sig) {
  const char* text = sigdescr_np(sig);
  if (text == nullptr) return "signal: " + std::to_string(sig);
  return "signal: " + LowerFirst(text);
}

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}

  int64_t Id() const override { return pid_; }

  // The process is only reaped under the mutex, after waitid(WNOWAIT) has seen it end. Until
  // then it stays a zombie that keeps its id, so Kill() under the same mutex can never hit
  // another process that reused the id.
  Result<uint32_t> Wait() override {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) == 0) break;
      if (errno == EINTR) continue;
      // ECHILD: another Wait() on this object reaped it first, or it was never ours to wait.
      int err = errno;
      std::lock_guard<std::mutex> lock(mu_);
      if (!result_) result_ = Result<uint32_t>(Error("wait: " + SystemMessage(err)));
      return *result_;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!result_) result_ = Reap();
    return *result_;
  }

  Status Kill() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (result_) return OkStatus();
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
      return Error("kill: " + SystemMessage(errno));
    }
    return OkStatus();
  }

 private:
  Result<uint32_t> Reap() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Error("wait: " + SystemMessage(errno));
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return Error(SignalMessage(WTERMSIG(status)));
    return Error("wait: unexpected status " + std::to_string(status));
  }

  const pid_t pid_;
  std::mutex mu_;
  std::optional<Result<uint32_t>> result_;  // set once the process is reaped
};

// Owns the posix_spawn attribute objects for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

// The state letter of /proc/<pid>/stat, or nothing when the file cannot be read.
std::optional<char> ProcState(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[512];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  // "pid (comm) S ...": comm may itself hold parentheses and spaces, so take the last ')'.
  std::string_view text(buffer, static_cast<size_t>(n));
  size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// The directory beside a held program in which its private copy lives.
constexpr char kHeldPrefix[] = ".held-";

// A private copy of a program: the copy is made once from one open of the program, in a
// directory that nothing else has had a chance to know, and it is that copy which is read and
// run. Renaming something else onto the program's path changes neither.
class PosixHeldProgram final : public HeldProgram {
 public:
  PosixHeldProgram(Processes& processes, std::string dir, std::string copy,
                   std::unique_ptr<ReadFile> bytes)
      : processes_(processes),
        dir_(std::move(dir)),
        copy_(std::move(copy)),
        bytes_(std::move(bytes)) {}
  // A started program keeps its image after its file is gone.
  ~PosixHeldProgram() override {
    bytes_.reset();
    RealFileSystem().RemoveAll(dir_).Ignore();
  }

  ReadFile& Bytes() override { return *bytes_; }
  Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& args) override {
    return processes_.Start(copy_, args);
  }

 private:
  Processes& processes_;
  const std::string dir_;
  const std::string copy_;
  std::unique_ptr<ReadFile> bytes_;
};

// Copies all of `from` into the new file `to`, with owner-only rights to run it.
Status CopyProgram(FileSystem& fs, ReadFile& from, const std::string& to) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<WriteFile> out,
                       fs.OpenWrite(to, CreateMode::kExclusive, 0700));
  Status copied = CopyAll(from, *out);
  Status closed = out->Close();
  GLV_TRY(copied);
  return closed;
}

class PosixProcesses final : public Processes {
 public:
  Result<std::unique_ptr<HeldProgram>> Hold(const std::string& program) override {
    FileSystem& fs = RealFileSystem();
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> original, fs.OpenRead(program));
    GLV_ASSIGN_OR_RETURN(std::string dir, fs.MakeTempDir(DirName(program), kHeldPrefix, 0700));
    const std::string copy = JoinPath(dir, BaseName(program));
    Status copied = CopyProgram(fs, *original, copy);
    Result<std::unique_ptr<ReadFile>> bytes =
        copied.ok() ? fs.OpenRead(copy) : Result<std::unique_ptr<ReadFile>>(copied.error());
    if (!bytes.ok()) {
      fs.RemoveAll(dir).Ignore();
      return bytes.error();
    }
    return std::unique_ptr<HeldProgram>(
        std::make_unique<PosixHeldProgram>(*this, dir, copy, std::move(bytes).value()));
  }

  Result<std::unique_ptr<Process>> Start(const std::string& program,
                                         const std::vector<std::string>& args) override {
    SpawnSetup setup;
    int rc = posix_spawn_file_actions_init(&setup.actions);
    if (rc != 0) return StartError(program, rc);
    setup.actions_ready = true;
    rc = posix_spawnattr_init(&setup.attr);
    if (rc != 0) return StartError(program, rc);
    setup.attr_ready = true;

    // The game must not hold on to our standard output: the caller may be reading our
    // result document from a pipe until it closes. Nor may it inherit any other descriptor.
    if ((rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0)) ||
        (rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0)) ||
        (rc = posix_spawn_file_actions_adddup2(&setup.actions, 1, 2)) ||
        (rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3))) {
      return StartError(program, rc);
    }

    // A clean signal state: nothing blocked, and SIGPIPE back to its default in case a
    // library of ours ignores it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if ((rc = posix_spawnattr_setsigmask(&setup.attr, &none)) ||
        (rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults)) ||
        (rc = posix_spawnattr_setflags(&setup.attr,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))) {
      return StartError(program, rc);
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return StartError(program, rc);
    return std::unique_ptr<Process>(std::make_unique<PosixProcess>(pid));
  }

  bool processAlive(int64_t pid) override {
    if (pid < 1) return false;
    // The Windows query takes a 32-bit id; do the same, and refuse what is no pid_t.
    uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(pid));
    if (low == 0 || low > static_cast<uint32_t>(INT_MAX)) return false;
    pid_t id = static_cast<pid_t>(low);

    // EPERM as much as ESRCH: a process we may not query counts as gone.
    if (::kill(id, 0) != 0) return false;

    // Our own child: ask without reaping it, so that its Wait() still gets the status.
    siginfo_t info{};
    if (::waitid(P_PID, id, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != id;

    // Someone else's process: an ended one lingers as a zombie until its parent reaps it.
    if (std::optional<char> state = ProcState(id)) {
      return *state != 'Z' && *state != 'X' && *state != 'x';
    }
    // Unreadable: the process vanished since kill() saw it, unless there is no process
    // table to read at all; then kill()'s answer is the best there is.
    return !ProcState(::getpid()).has_value();
  }

  // A rename over a running program's file, or its removal, works here.
  std::vector<FileUser> FileUsers(const std::vector<std::string>&) override { return {}; }

 private:
  static Error StartError(const std::string& program, int err) {
    return Error("start " + program + ": " + SystemMessage(err));
  }
};

}  // namespace

int64_t CurrentProcessId() { return ::getpid(); }

void RestrictLibrarySearch() {}

Processes& RealProcesses() {
  static PosixProcesses* processes = new PosixProcesses;  // never destroyed: see env.h
  return *processes;
}

}  // namespace glv::platform
