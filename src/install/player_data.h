// The player-data backup of an install: copies of the player's files taken before the first
// game file moves, and the record of which of those files existed then. Rollback restores
// from both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::install {

// The record, beside the copies in the backup directory: for each name of playerDataFiles,
// whether the file existed when the install began.
inline constexpr std::string_view kPlayerDataRecord = "existed.json";

// A restore step whose backup is gone; the path of the file that it would restore follows.
inline constexpr std::string_view kMissingBackup = "missing backup of ";

// Creates `backup_dir` (one level, 0700; an existing one fails), copies into it (0600) each
// player file that exists in `data_dir`, then writes the record, and flushes the copies, the
// record and the names of both to stable storage. Returns the first failure: of the
// directory's creation, a look-up other than for an absent file, a copy, the record or a
// flush.
Status BackUpPlayerData(platform::FileSystem& fs, const std::string& data_dir,
                        const std::string& backup_dir);

// Copies each backup of `backup_dir` over the player's file in `data_dir`, and deletes a
// player's file only where an intact record says that it did not exist before the install.
// A copy that is missing otherwise (the record says the file existed, or the record is
// missing or damaged) leaves the player's file as it is and is a problem, "missing backup of
// <player's file>", as is a copy that fails. Problems are appended to `problems` in the order
// of playerDataFiles; a failed look-up of a copy, or a failed deletion, is not one.
void RestorePlayerData(platform::FileSystem& fs, const std::string& data_dir,
                       const std::string& backup_dir, std::vector<std::string>& problems);

}  // namespace glv::install
