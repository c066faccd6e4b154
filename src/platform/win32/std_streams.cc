// Standard output and error on Windows. The updater is a GUI-subsystem program: its standard
// handles exist only when the starting process redirected them.
#include "platform/std_streams.h"

#include <windows.h>

#include <string>

namespace glv::platform {
namespace {

// The system's text for `code` in UTF-8, without the final full stop and line break.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (length > 0) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    out.resize(size > 0 ? static_cast<size_t>(size) : 0);
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                        nullptr);
  }
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

// One WriteFile on a standard handle. A missing handle (null when nothing was attached)
// makes WriteFile fail with the system's own "invalid handle" error.
bool WriteOnce(DWORD which, std::string_view bytes, DWORD* written) {
  *written = 0;
  return WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), written,
                   nullptr) != 0;
}

}  // namespace

// Handles are not small numbers that the next opened file could take over: nothing to hold.
void ReserveStandardStreams() {}

Status WriteStandardOutput(std::string_view bytes) {
  DWORD written = 0;
  if (!WriteOnce(STD_OUTPUT_HANDLE, bytes, &written)) {
    return Error("write /dev/stdout: " + SystemMessage(GetLastError()));
  }
  if (written != bytes.size()) return Error("short write");
  return OkStatus();
}

void WriteStandardError(std::string_view bytes) {
  DWORD written = 0;
  while (!bytes.empty() && WriteOnce(STD_ERROR_HANDLE, bytes, &written) && written > 0) {
    bytes.remove_prefix(written);
  }
}

}  // namespace glv::platform
