// The POSIX backend's file objects over a descriptor that another part of the backend opened,
// and its error form. Internal to the POSIX backend.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::platform::posix {

// open(2) of `path`, retried when a signal interrupts the call: the descriptor, or -1 with
// errno set.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0);

// "<operation> <path>: <the system's message for err>", as every error of the backend reads.
Error FileError(std::string_view op, const std::string& path, int err);

// Take over `fd`, closing it when they are destroyed (or, for the WriteFile, closed).
std::unique_ptr<ReadFile> ReadFileOver(int fd, std::string path);
std::unique_ptr<WriteFile> WriteFileOver(int fd, std::string path);

}  // namespace glv::platform::posix
