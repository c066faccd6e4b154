// The `clean` command: removes what an update left in the install directory once it is
// provably no longer needed, so that updates do not eat the player's disk.
#pragma once

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"

namespace glv::install {

// First, whatever the journal, removes the private copies of runner.exe that games killed
// while holding it left in the workspace (platform::RemoveAbandonedHolds). Then it looks only
// at the staging directory of the workspace's own journal (another workspace's
// update may share the install directory, and its journal is out of sight):
// - no journal, or phase "prepared", "installing" or anything unknown: nothing is removed;
// - phase "complete": the new game confirmed its start, so the backups hold a superseded
//   version and the player-data copies a superseded state: the staging directory goes;
// - phase "recovered": the staging directory goes only when each item's backup left in it is
//   byte for byte its game file (rollback keeps the backups it restored from) and each
//   player-data copy is byte for byte the player's live file; otherwise a copy there may be
//   the only one, and only `new` (the package's files, which package.zip still holds) is
//   removed.
// Where the staging directory would go, a backup that a program still runs (asked of
// env.processes, for the backup and, when it is a second name of its game file, that file)
// stays with the directory, for a clean at a later start, and the rest goes: success.
// A "complete" or "recovered" journal that does not name exactly what prepare writes for this
// workspace (CheckJournal) removes nothing and fails with kForeignJournal; with -executable,
// so does one of another game (CheckJournalGame), with kOtherGamesJournal. Returns the first
// removal or lookup error; an error before a removal leaves everything in place.
Status clean(const options& opts, platform::Env& env);

}  // namespace glv::install
