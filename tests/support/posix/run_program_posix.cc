// RunProgram on Linux: posix_spawn with pipes, watched with poll and a pidfd.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "support/run_program.h"

// Starts a program with its output going into pipes, collects that output in a poll loop until the
// program exits or time runs out, then reaps it. Fd owns the descriptors, so early returns close
// them. The parent drops its own write ends right after the spawn, since a pipe reaches end of
// file only when no writer is left. A timeout or a poll error kills the program but still leads to
// waitpid, so no zombie stays behind.
extern char** environ;

namespace glv::testing {
namespace {

// Owns one descriptor; a negative value means none. Copying is deleted because two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads what `fd` has now into `sink`. Returns false at end of file or on an error.
bool ReadAvailable(int fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN means the pipe is empty for now but still open. End of file (a read of 0) and other
      // errors return false, and the caller stops polling that pipe. This relies on O_NONBLOCK; a
      // blocking read would wait here past the deadline.
      return n < 0 && errno == EAGAIN;
    }
  }
}

ProgramRun Failed(ProgramRun run, const char* what, int err) {
  run.failure = std::string(what) + ": " + strerror(err);
  return run;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  ProgramRun run;
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of the program; the duplicates made by dup2 lack the
  // flag and survive the exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Failed(std::move(run), "pipe", errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Failed(std::move(run), "pipe", errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // The directory changes in the child before the exec, so a relative `program` is looked up from
  // `cwd`.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) return Failed(std::move(run), "posix_spawn", spawned);
  out_write.Reset();
  err_write.Reset();
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);

  // The pidfd turns readable when the program exits, even if a child of it still holds the
  // pipes open. Without one, the end of both pipes marks the exit.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool out_open = true, err_open = true;
  for (;;) {
    // poll skips negative descriptors and leaves their revents at 0. A finished pipe left in the
    // set would report a hangup at once on each pass and make the loop spin.
    pollfd fds[3] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0},
                     {exited.get(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast rounds down to whole milliseconds, so 0.4 ms left counts as 0 and ends the wait.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
    // After EINTR the revents are still 0, so nothing is read and the next pass recomputes the
    // time left.
    if (ready < 0 && errno != EINTR) {
      run.failure = std::string("poll: ") + strerror(errno);
      ::kill(pid, SIGKILL);
      break;
    }
    if (fds[0].revents != 0) out_open = ReadAvailable(out_read.get(), run.out);
    if (fds[1].revents != 0) err_open = ReadAvailable(err_read.get(), run.err);
    if (fds[2].revents != 0) {
      // Everything the program wrote before exiting is already in the pipes.
      if (out_open) ReadAvailable(out_read.get(), run.out);
      if (err_open) ReadAvailable(err_read.get(), run.err);
      break;
    }
    if (exited.get() < 0 && !out_open && !err_open) break;
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failed(std::move(run), "waitpid", errno);
  }
  // A program ended by SIGKILL keeps exit_code at -1 and gets SIGKILL as its term_signal.
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.term_signal = WTERMSIG(status);
  return run;
}

}  // namespace glv::testing
