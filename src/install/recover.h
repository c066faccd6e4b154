// The `recover` command: takes up a journal that an install run left in phase "installing"
// when its process died (power cut, task manager, anti-cheat).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/options.h"
#include "install/install.h"
#include "platform/env.h"

namespace glv::install {

// What a successful `recover` did, as the result document's `recovery` member names it.
inline constexpr std::string_view kRecoveryNothingToDo = "nothing to do";
inline constexpr std::string_view kRecoveryComplete = "complete";
// An earlier rollback of the install had restored everything it could, and its end is now
// recorded.
inline constexpr std::string_view kRecoveryRecorded = "rollback recorded";

// Without a journal, or with one in any phase but "installing": kRecoveryNothingToDo, and
// nothing is written. A journal that is not what prepare writes for this workspace
// (CheckJournal), or, with -executable, not of that game (CheckJournalGame), is refused
// before anything is written. When a rollback of that install has already run
// (records::kRolledBack in its staging directory) and only its journal's save failed, the
// journal records "recovered" and nothing else happens, no hand-over and no -parent needed:
// kRecoveryRecorded, or, when the save fails again, "update was interrupted; recovery needs
// help: rollback not recorded: <error>; backups: <player-data backup directory>". Otherwise,
// after the same hand-over as `install` (its failures and
// messages included): when every item is installed and `healthy` exists, the journal records
// "complete", the installed game is started again without arguments, and the result is
// kRecoveryComplete (a failed save is returned as it is); in every other case the swap is
// rolled back with the cause "update was interrupted", and rollback's error is returned.
Result<std::string> recover(const options& opts, platform::Env& env,
                            const InstallLimits& limits = {});

}  // namespace glv::install
