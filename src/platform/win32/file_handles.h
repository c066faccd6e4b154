// The Win32 backend's file objects over a handle that another part of the backend opened, and
// its error form. Internal to the Win32 backend.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::platform::win32 {

// "<operation> <path>: <the system's message for code>", as every error of the backend reads.
Error FileError(std::string_view op, const std::string& path, DWORD code);

// Take over `handle`, closing it when they are destroyed (or, for the WriteFile, closed).
std::unique_ptr<ReadFile> ReadFileOver(HANDLE handle, std::string path);
std::unique_ptr<WriteFile> WriteFileOver(HANDLE handle, std::string path);

}  // namespace glv::platform::win32
