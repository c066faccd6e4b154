// Who runs or holds the game's files, on Windows. Internal to the Win32 backend.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace glv::platform::win32 {

// Processes::FileUsers on Windows.
std::vector<FileUser> FindFileUsers(const std::vector<std::string>& files);

}  // namespace glv::platform::win32
