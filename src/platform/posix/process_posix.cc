// Processes on POSIX: posix_spawn for the start, waitid/waitpid for the end, kill for the
// end on demand, and the kernel's process table for the question whether a process runs.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/posix/file_handles.h"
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

// The directory beside a held program in which its private copy is made: ".held-<pid>-<n>",
// named after the process that makes it, so that a copy left by a holder that was killed
// while copying can be told from one in the making.
constexpr std::string_view kHeldPrefix = ".held-";

std::string HeldPrefix(pid_t holder) {
  return std::string(kHeldPrefix) + std::to_string(holder) + "-";
}

// The holder's pid in the name of a directory that HeldPrefix began; nothing for any other
// name.
std::optional<pid_t> HolderOf(std::string_view name) {
  if (!name.starts_with(kHeldPrefix)) return std::nullopt;
  name.remove_prefix(kHeldPrefix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || dash + 1 == name.size()) {
    return std::nullopt;
  }
  int64_t pid = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == dash) continue;
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    if (i < dash) pid = pid * 10 + (name[i] - '0');
  }
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Whether the process `pid` may still run: only a process that the system says does not
// exist has surely ended (one of another user's answers EPERM; a zombie still counts).
bool MayRun(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

Error StartError(const std::string& program, int err) {
  return Error("start " + program + ": " + SystemMessage(err));
}

// Marks every descriptor from 3 up to be closed when the child execs; before close_range
// could (Linux 5.11), one by one up to the limit of descriptors.
void CloseAllOnExec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit;
  const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? limit.rlim_cur
                         : 65536;
  for (rlim_t fd = 3; fd < end; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Makes `from` the descriptor `to`, open across exec.
bool Place(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// The child's part of StartOpened, between fork and exec: only calls that are safe after a
// fork of a process with threads. Never returns; a failure goes to `report` as its errno.
[[noreturn]] void RunOpened(int fd, char* const* argv, int report) {
  int err = 0;
  // Signals that the game catches are reset while they are all blocked, so that none can run
  // the game's handler in here; SIGPIPE goes back to its default in case a library of the
  // game's ignores it. Handlers that remain are reset by the exec itself.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (::sigaction(sig, nullptr, &action) != 0) continue;
    if (sig == SIGPIPE || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
      struct sigaction reset {};
      reset.sa_handler = SIG_DFL;
      ::sigaction(sig, &reset, nullptr);
    }
  }
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) {
    err = errno;
  } else if (!Place(in, 0) || !Place(out, 1) || !Place(1, 2)) {
    err = errno;
  } else {
    CloseAllOnExec();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fexecve(fd, argv, environ);
    err = errno;
  }
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts the program open at `fd` (which stays ours), as Start starts one by path: `program`
// as its name, null standard streams, no other descriptor of ours, a clean signal state.
// posix_spawn takes only a path, so this is a fork and fexecve. The descriptor must be of a
// binary: a script's interpreter would need the descriptor's path after the exec, and it is
// closed by then.
Result<std::unique_ptr<Process>> StartOpened(int fd, const std::string& program,
                                             const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child's descriptors 0 to 2 become the null device: the program's descriptor and the
  // child's report pipe must lie above them even where the game runs with them closed.
  const int exec_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (exec_fd < 0) return StartError(program, errno);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(exec_fd);
    return StartError(program, err);
  }
  const int report = ::fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 3);
  const int report_err = errno;
  ::close(pipe_fds[1]);
  if (report < 0) {
    ::close(pipe_fds[0]);
    ::close(exec_fd);
    return StartError(program, report_err);
  }

  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) RunOpened(exec_fd, argv.data(), report);
  const int fork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(report);
  ::close(exec_fd);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return StartError(program, fork_err);
  }
  // The report pipe closes without a word when the exec succeeds.
  int child_err = 0;
  ssize_t got;
  do {
    got = ::read(pipe_fds[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return StartError(program, child_err);
  }
  return std::unique_ptr<Process>(std::make_unique<PosixProcess>(pid));
}

// A private copy of a program, reachable by no name: it is made once from one open of the
// program, in a directory that nothing else has had a chance to know, opened, and its name
// removed at once. The descriptor is what is read and what runs, so neither a swap of the
// program's path nor one of the copy's changes either.
class PosixHeldProgram final : public HeldProgram {
 public:
  PosixHeldProgram(std::string program, std::string dir, const std::string& copy, int fd)
      : program_(std::move(program)),
        dir_(std::move(dir)),
        fd_(fd),
        bytes_(posix::ReadFileOver(fd, copy)) {}
  // A removal that failed when the copy was opened is tried once more.
  ~PosixHeldProgram() override {
    bytes_.reset();
    RealFileSystem().RemoveAll(dir_).Ignore();
  }

  ReadFile& Bytes() override { return *bytes_; }
  Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& args) override {
    return StartOpened(fd_, program_, args);
  }

 private:
  const std::string program_;
  const std::string dir_;
  const int fd_;  // owned by bytes_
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

// Opens the copy at `path` to be read and run: a regular file, never through a link.
Result<int> OpenCopy(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posix::FileError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotRegularFile("open", path);
  }
  return fd;
}

class PosixProcesses final : public Processes {
 public:
  Result<std::unique_ptr<HeldProgram>> Hold(const std::string& program) override {
    FileSystem& fs = RealFileSystem();
    const std::string beside = DirName(program);
    // Each hold sweeps up the copies of holders that were killed while they copied.
    RemoveAbandonedHolds(beside).Ignore();
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> original, fs.OpenRead(program));
    GLV_ASSIGN_OR_RETURN(std::string dir, fs.MakeTempDir(beside, HeldPrefix(::getpid()), 0700));
    const std::string copy = JoinPath(dir, BaseName(program));
    Status copied = CopyProgram(fs, *original, copy);
    Result<int> fd = copied.ok() ? OpenCopy(copy) : Result<int>(copied.error());
    // From here on the copy is its descriptor alone.
    fs.RemoveAll(dir).Ignore();
    if (!fd.ok()) return fd.error();
    return std::unique_ptr<HeldProgram>(
        std::make_unique<PosixHeldProgram>(program, dir, copy, *fd));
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
};

}  // namespace

Status RemoveAbandonedHolds(const std::string& dir) {
  std::vector<std::string> abandoned;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    if (errno == ENOENT) return OkStatus();
    return posix::FileError("open", dir, errno);
  }
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::optional<pid_t> holder = HolderOf(entry->d_name);
    if (holder && !MayRun(*holder)) abandoned.push_back(JoinPath(dir, entry->d_name));
  }
  ::closedir(listing);
  std::optional<Error> first;
  for (const std::string& path : abandoned) {
    // Only a directory of that name is a hold's; a link is never followed out of `dir`, and
    // the removal below enters no link either.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (Status removed = RealFileSystem().RemoveAll(path); !removed.ok() && !first) {
      first = removed.error();
    }
  }
  if (first) return *first;
  return OkStatus();
}

int64_t CurrentProcessId() { return ::getpid(); }

void RestrictLibrarySearch() {}

Processes& RealProcesses() {
  static PosixProcesses* processes = new PosixProcesses;  // never destroyed: see env.h
  return *processes;
}

}  // namespace glv::platform
