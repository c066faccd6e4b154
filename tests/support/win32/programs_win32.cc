// Running programs on Windows, from a snapshot of the process list.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cwctype>

#include "platform/win32/wide.h"
#include "support/programs.h"

namespace glv::testing {
namespace {

// Whether `path` lies under `root`, compared without regard to case as Windows names are.
bool IsUnder(std::wstring path, std::wstring root) {
  root += L'\\';
  if (path.size() < root.size()) return false;
  for (size_t i = 0; i < root.size(); ++i) {
    if (std::towlower(path[i]) != std::towlower(root[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<int64_t> ProgramsRunningUnder(const std::string& root) {
  std::vector<int64_t> pids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pids;
  const std::wstring wide_root = platform::win32::Wide(root);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[32768];
    DWORD size = sizeof image / sizeof image[0];
    DWORD code = 0;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
        IsUnder(std::wstring(image, size), wide_root)) {
      pids.push_back(entry.th32ProcessID);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return pids;
}

void KillProgram(int64_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  CloseHandle(process);
}

}  // namespace glv::testing
