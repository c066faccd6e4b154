// A ReadFile over a file handle that another part of the Win32 backend opened with sharing
// rules of its own. Internal to the Win32 backend.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace glv::platform::win32 {

// Takes `handle`, opened for reading, and closes it when the result goes; errors name `path`.
std::unique_ptr<ReadFile> AdoptReadHandle(HANDLE handle, std::string path);

}  // namespace glv::platform::win32
