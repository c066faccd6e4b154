// The proof that a game file is the new file of an update: the digest that prepare records of
// each staged file, compared with the bytes that stand at the game file's name.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/file_system.h"
#include "records/transaction.h"

namespace glv::install {

// The SHA-256 of the file at `path` (a link is followed), as 64 lower-case hex digits.
// Fails with the platform's error when the file cannot be opened or read.
Result<std::string> FileSha256(platform::FileSystem& fs, const std::string& path);

// Whether the file at `it.target` is byte for byte the new file that prepare staged for the
// item, by the digest that prepare recorded. False without a recorded digest (a journal of an
// earlier updater proves nothing); a target that cannot be read is the error.
Result<bool> HoldsStagedFile(platform::FileSystem& fs, const records::item& it);

}  // namespace glv::install
