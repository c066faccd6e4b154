// Standard output and error on POSIX systems.
#include "platform/std_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace glv::platform {
namespace {

// One write(2) to `fd`. SIGPIPE is blocked around the call so that a reader that went away
// gives EPIPE instead of ending the process before it can report; a SIGPIPE raised by this
// write is consumed before the old mask comes back.
ssize_t WriteOnce(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  const int saved_errno = errno;
  if (n < 0 && saved_errno == EPIPE && !already_pending) {
    const timespec no_wait{};
    sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved_errno;
  return n;
}

// The system's message in the file system's wording: first letter in lower case unless the
// message begins with an abbreviation.
std::string SystemMessage(int err) {
  std::string text = strerror(err);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

void ReserveStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only, so a write to it fails with EBADF just as on the closed descriptor. The
    // lower numbers are all open by now, so open() returns `fd` itself.
    const int stand_in = ::open("/dev/null", O_RDONLY);
    if (stand_in >= 0 && stand_in != fd) {
      ::dup2(stand_in, fd);
      ::close(stand_in);
    }
  }
}

Status WriteStandardOutput(std::string_view bytes) {
  const ssize_t n = WriteOnce(STDOUT_FILENO, bytes);
  if (n < 0) return Error("write /dev/stdout: " + SystemMessage(errno));
  if (static_cast<size_t>(n) != bytes.size()) return Error("short write");
  return OkStatus();
}

void WriteStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = WriteOnce(STDERR_FILENO, bytes);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace glv::platform
