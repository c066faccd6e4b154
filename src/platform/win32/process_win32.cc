// Processes on Windows: CreateProcessW with a command line quoted for the C runtime's split,
// waits and kills on the process handle that the start returned (so that an id reused by
// another process is never touched), and the OpenProcess query for a process by id.
#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/windows_args.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/win32/file_handles.h"
#include "platform/win32/file_users.h"
#include "platform/win32/wide.h"

namespace glv::platform {
namespace {

using win32::SystemMessage;

class Win32Process final : public Process {
 public:
  Win32Process(HANDLE handle, DWORD id) : handle_(handle), id_(id) {}
  ~Win32Process() override { CloseHandle(handle_); }

  int64_t Id() const override { return id_; }

  Result<uint32_t> Wait() override {
    if (WaitForSingleObject(handle_, INFINITE) != WAIT_OBJECT_0) {
      return Error("wait: " + SystemMessage(GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_, &code)) return Error("wait: " + SystemMessage(GetLastError()));
    // The whole 32-bit code: an NTSTATUS such as 0xC0000005 tells how the program died.
    return static_cast<uint32_t>(code);
  }

  Status Kill() override {
    if (TerminateProcess(handle_, 1)) return OkStatus();
    const DWORD code = GetLastError();
    // An ended process refuses termination; that is no error.
    if (WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0) return OkStatus();
    return Error("kill: " + SystemMessage(code));
  }

 private:
  const HANDLE handle_;
  const DWORD id_;
};

// The null device, inheritable, for the started program's standard handles.
class NullHandles {
 public:
  NullHandles() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    in_ = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      OPEN_EXISTING, 0, nullptr);
    out_ = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
  }
  ~NullHandles() {
    if (in_ != INVALID_HANDLE_VALUE) CloseHandle(in_);
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
  }
  bool ok() const { return in_ != INVALID_HANDLE_VALUE && out_ != INVALID_HANDLE_VALUE; }
  HANDLE in() const { return in_; }
  HANDLE out() const { return out_; }

 private:
  HANDLE in_;
  HANDLE out_;
};

Error StartError(const std::string& program, DWORD code) {
  return Error("start " + program + ": " + SystemMessage(code));
}

Result<std::unique_ptr<Process>> StartProgram(const std::string& program,
                                              const std::vector<std::string>& args) {
  std::wstring application = win32::Wide(program);
  std::wstring command_line = win32::Wide(WindowsCommandLine(program, args));

  NullHandles null;
  if (!null.ok()) return StartError(program, GetLastError());
  // Only the two null handles are inherited, whatever else of ours is inheritable (the
  // standard handles that the game gave us are): the game must not keep our output pipe.
  HANDLE inherited[] = {null.in(), null.out()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return StartError(program, GetLastError());
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return StartError(program, GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null.in();
  startup.StartupInfo.hStdOutput = null.out();
  startup.StartupInfo.hStdError = null.out();
  startup.lpAttributeList = attributes;

  PROCESS_INFORMATION started{};
  // CREATE_NO_WINDOW: should the program be a console program, no console window flashes.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return StartError(program, GetLastError());
  }
  CloseHandle(started.hThread);
  return std::unique_ptr<Process>(
      std::make_unique<Win32Process>(started.hProcess, started.dwProcessId));
}

// The program file stays open, shared for reading only, from before its bytes are read until
// the object goes: nobody can write it, rename something onto its name or delete it in that
// time, so CreateProcessW, which opens the same path, runs the bytes that were read. The
// loader's own open asks only to read and execute, which that sharing allows.
class Win32HeldProgram final : public HeldProgram {
 public:
  Win32HeldProgram(std::string program, std::unique_ptr<ReadFile> bytes)
      : program_(std::move(program)), bytes_(std::move(bytes)) {}

  ReadFile& Bytes() override { return *bytes_; }
  Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& args) override {
    return StartProgram(program_, args);
  }

 private:
  const std::string program_;
  std::unique_ptr<ReadFile> bytes_;
};

class Win32Processes final : public Processes {
 public:
  Result<std::unique_ptr<Process>> Start(const std::string& program,
                                         const std::vector<std::string>& args) override {
    return StartProgram(program, args);
  }

  Result<std::unique_ptr<HeldProgram>> Hold(const std::string& program) override {
    if (program.find('\0') != std::string::npos) return HoldError(program, ERROR_INVALID_NAME);
    // A link is opened as itself and refused: the sharing would guard the link's target, while
    // a start by the path follows whatever the link names by then.
    HANDLE handle = CreateFileW(win32::ApiPath(program).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return HoldError(program, GetLastError());
    std::unique_ptr<ReadFile> bytes = win32::ReadFileOver(handle, program);
    if (GetFileType(handle) != FILE_TYPE_DISK) return NotRegularFile("open", program);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return HoldError(program, GetLastError());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
      return HoldError(program, ERROR_BAD_EXE_FORMAT);
    }
    return std::unique_ptr<HeldProgram>(
        std::make_unique<Win32HeldProgram>(program, std::move(bytes)));
  }

  bool processAlive(int64_t pid) override {
    // Only the low 32 bits: the call takes a DWORD.
    const DWORD id = static_cast<DWORD>(static_cast<uint64_t>(pid));
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (handle == nullptr) return false;
    DWORD code = 0;
    const BOOL ok = GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    return ok && code == STILL_ACTIVE;
  }

  std::vector<FileUser> FileUsers(const std::vector<std::string>& files) override {
    return win32::FindFileUsers(files);
  }

 private:
  static Error HoldError(const std::string& program, DWORD code) {
    return Error("open " + program + ": " + SystemMessage(code));
  }
};

}  // namespace

// A held program is the file itself, held open: no copy is ever made, so none is left.
Status RemoveAbandonedHolds(const std::string&) { return OkStatus(); }

int64_t CurrentProcessId() { return GetCurrentProcessId(); }

void RestrictLibrarySearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

Processes& RealProcesses() {
  static Win32Processes* processes = new Win32Processes;  // never destroyed: see env.h
  return *processes;
}

}  // namespace glv::platform
