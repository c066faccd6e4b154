// RunProgram on Windows: CreateProcessW with pipes for the standard outputs, read while the
// program runs and drained once it has exited.
#include <windows.h>

#include <string>
#include <utility>

#include "base/windows_args.h"
#include "platform/win32/wide.h"
#include "support/run_program.h"

namespace glv::testing {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void Reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// Appends what the pipe holds now to `sink`, without blocking.
void Drain(HANDLE pipe, std::string& sink) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    std::string buffer(available, '\0');
    DWORD got = 0;
    if (!ReadFile(pipe, buffer.data(), available, &got, nullptr) || got == 0) return;
    sink.append(buffer.data(), got);
  }
}

ProgramRun Failed(ProgramRun run, const char* what) {
  run.failure = std::string(what) + ": " + platform::win32::SystemMessage(GetLastError());
  return run;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 1 << 20) ||
      !CreatePipe(err_read.out(), err_write.out(), &inherit, 1 << 20)) {
    return Failed(std::move(run), "pipe");
  }
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = options.close_stdout ? nullptr : out_write.get();
  startup.hStdError = err_write.get();

  std::wstring command_line = platform::win32::Wide(WindowsCommandLine(program, args));
  std::wstring cwd = platform::win32::Wide(options.cwd);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(platform::win32::Wide(program).c_str(), command_line.data(), nullptr, nullptr,
                      TRUE, CREATE_NO_WINDOW, nullptr, cwd.empty() ? nullptr : cwd.c_str(),
                      &startup, &started)) {
    return Failed(std::move(run), "CreateProcessW");
  }
  Handle process(started.hProcess);
  CloseHandle(started.hThread);
  out_write.Reset();
  err_write.Reset();

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (;;) {
    Drain(out_read.get(), run.out);
    Drain(err_read.get(), run.err);
    // Waits for the exit; the short slices only give the pipes a turn.
    if (WaitForSingleObject(process.get(), 5) == WAIT_OBJECT_0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      run.timed_out = true;
      break;
    }
  }
  // Everything the program wrote before exiting is already in the pipes.
  Drain(out_read.get(), run.out);
  Drain(err_read.get(), run.err);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return Failed(std::move(run), "exit code");
  run.exit_code = static_cast<int>(code);
  return run;
}

}  // namespace glv::testing
