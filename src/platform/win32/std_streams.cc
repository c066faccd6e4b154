// Standard output and error on Windows. The updater is a GUI-subsystem program: its standard
// handles exist only when the starting process redirected them (to a pipe or a file).
#include "platform/std_streams.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace glv::platform {
namespace {

// One WriteFile on a standard handle. A missing handle (null when nothing was attached)
// makes WriteFile fail with the system's own "invalid handle" error.
bool WriteOnce(DWORD which, std::string_view bytes, DWORD* written) {
  *written = 0;
  return WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), written,
                   nullptr) != 0;
}

}  // namespace

// Handles are not small numbers that the next opened file could take over: nothing to hold.
// But the handles the game passed us arrive inheritable; a game started later must not keep
// the game's pipe open, so they are made private to this process.
void ReserveStandardStreams() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
  }
}

Status WriteStandardOutput(std::string_view bytes) {
  DWORD written = 0;
  if (!WriteOnce(STD_OUTPUT_HANDLE, bytes, &written)) {
    return Error("write /dev/stdout: " + win32::SystemMessage(GetLastError()));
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
