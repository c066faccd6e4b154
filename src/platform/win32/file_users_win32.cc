// Who runs or holds a file on Windows: the Restart Manager, which knows both the programs that
// run a file and the processes that hold it open, and a walk over the running processes that
// compares each one's program with the files. The walk finds the programs where the Restart
// Manager answers nobody: a session it cannot open, a system that implements it as a stub.
// rstrtmgr.dll is loaded, from the system directory, when first asked: most runs never ask,
// and nothing that links the platform code (the game's library above all) needs to link it.
#include <windows.h>
// After windows.h, which they need.
#include <restartmanager.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "platform/win32/file_users.h"
#include "platform/win32/wide.h"

namespace glv::platform::win32 {
namespace {

// The file name of the program that process `pid` runs; "" when it cannot be read.
std::wstring ProgramPath(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return L"";
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &size);
  CloseHandle(process);
  if (!ok) return L"";
  path.resize(size);
  return path;
}

// The Restart Manager's functions, or null ones where the DLL or a function is missing.
struct RestartManager {
  decltype(&RmStartSession) start = nullptr;
  decltype(&RmRegisterResources) register_resources = nullptr;
  decltype(&RmGetList) get_list = nullptr;
  decltype(&RmEndSession) end = nullptr;

  bool ok() const { return start && register_resources && get_list && end; }
};

template <typename F>
F Function(HMODULE dll, const char* name) {
  // The cast between function pointer types is how GetProcAddress is meant to be used.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

const RestartManager& LoadRestartManager() {
  static const RestartManager loaded = [] {
    RestartManager rm;
    HMODULE dll = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return rm;
    rm.start = Function<decltype(&RmStartSession)>(dll, "RmStartSession");
    rm.register_resources = Function<decltype(&RmRegisterResources)>(dll, "RmRegisterResources");
    rm.get_list = Function<decltype(&RmGetList)>(dll, "RmGetList");
    rm.end = Function<decltype(&RmEndSession)>(dll, "RmEndSession");
    return rm;
  }();
  return loaded;
}

std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

void Add(std::vector<FileUser>& users, DWORD pid, const std::wstring& fallback_name) {
  if (pid == GetCurrentProcessId()) return;
  for (const FileUser& user : users) {
    if (user.pid == pid) return;
  }
  std::wstring name = FileName(ProgramPath(pid));
  users.push_back({.pid = pid, .program = Utf8(name.empty() ? fallback_name : name)});
}

void AddRestartManagerUsers(const std::vector<std::wstring>& files, std::vector<FileUser>& users) {
  const RestartManager& rm = LoadRestartManager();
  if (!rm.ok()) return;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start(&session, 0, key) != ERROR_SUCCESS) return;
  std::vector<LPCWSTR> names;
  for (const std::wstring& file : files) names.push_back(file.c_str());
  if (rm.register_resources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                            nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> found(8);
    // The list can grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 4; ++attempt) {
      UINT needed = 0;
      UINT count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      const DWORD rc = rm.get_list(session, &needed, &count, found.data(), &reasons);
      if (rc == ERROR_MORE_DATA) {
        found.resize(needed + 4);
        continue;
      }
      if (rc == ERROR_SUCCESS) {
        for (UINT i = 0; i < count; ++i) {
          // A service or a part of the system holds a file only for a moment (a scanner
          // reading a freshly written exe): the rename's own wait outlasts that.
          if (found[i].ApplicationType == RmService || found[i].ApplicationType == RmCritical) {
            continue;
          }
          Add(users, found[i].Process.dwProcessId, found[i].strAppName);
        }
      }
      break;
    }
  }
  rm.end(session);
}

void AddProgramsRunning(const std::vector<std::wstring>& files, std::vector<FileUser>& users) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
    const std::wstring program = ProgramPath(entry.th32ProcessID);
    if (program.empty()) continue;
    for (const std::wstring& file : files) {
      if (SamePath(program, file)) {
        Add(users, entry.th32ProcessID, entry.szExeFile);
        break;
      }
    }
  }
  CloseHandle(snapshot);
}

}  // namespace

std::vector<FileUser> FindFileUsers(const std::vector<std::string>& files) {
  std::vector<FileUser> users;
  if (files.empty()) return users;
  std::vector<std::wstring> wide;
  for (const std::string& file : files) {
    if (file.find('\0') == std::string::npos) wide.push_back(Wide(file));
  }
  AddRestartManagerUsers(wide, users);
  AddProgramsRunning(wide, users);
  return users;
}

}  // namespace glv::platform::win32
