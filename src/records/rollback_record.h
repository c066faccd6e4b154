// The rollback record (`rollback.json` in the workspace): why the updater rolled an install
// back, written by install before its rollback runs, so that the game's library can tell a
// release that proved broken from an install that failed for reasons of this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::records {

inline constexpr std::string_view kRollbackFile = "rollback.json";

// The new game was started and exited, or did not confirm its start, in time: a verdict on
// the release.
inline constexpr std::string_view kCauseNewGame = "new game";
// The install failed before the new game could show anything: a file that could not be moved
// or backed up (in use, access denied, a full disk), a journal that could not be saved, a
// start that the system refused.
inline constexpr std::string_view kCauseInstall = "install";

struct RollbackRecord {
  std::string staging;  // the staging directory of the install's journal
  std::string cause;    // kCauseNewGame or kCauseInstall
};

// Compact JSON: {"staging":…,"cause":…}.
std::string RollbackRecordJson(const RollbackRecord& record);
// Reads a record with the updater's JSON rules; fails on anything but an object of texts.
Result<RollbackRecord> ParseRollbackRecord(std::string_view json);

// The record in the workspace `work` when it names `staging`; none when it is missing,
// damaged or about another install.
std::optional<RollbackRecord> ReadRollbackRecord(platform::FileSystem& fs, const std::string& work,
                                                 const std::string& staging);

}  // namespace glv::records
