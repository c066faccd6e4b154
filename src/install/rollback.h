// Undoing an install that failed part-way: the game files and the player data go back to
// their state before the install, and the previous game is started again when that worked.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "records/transaction.h"

namespace glv::install {

// A game file that a rollback would remove or replace, but whose bytes are not proven to be
// the update's new file (by the digest that prepare recorded): it stays. Its path follows.
inline constexpr std::string_view kNoProof = "no proof that this update installed ";
// The journal could not record phase "recovered"; the save's error follows.
inline constexpr std::string_view kNotRecorded = "rollback not recorded: ";

// Restores the game files (items from last to first) and the player data from
// `player_data_backup`, records phase "recovered" in `t` and saves it, and returns an error
// whose text begins with `cause`'s message: followed by "; previous game and garden
// restored" when every step worked, the save included (the previous game is then started
// with "--" "--update-recovered", without waiting), else by "; recovery needs help:
// <problems>; backups: <player_data_backup>" with nothing started. Never fails otherwise: a
// step that fails is recorded and the next one still runs. `t` is the very record `install`
// updates.
// Each game file is decided from the disk: a file at a target is replaced by its backup, or
// removed where the item says that no file was there, only when its bytes are the new file
// that prepare staged (the item's digest) and its source has left the staging directory;
// one that is not is left in place, a problem (kNoProof). An installed file whose previous
// file has no backup stays, a problem too ("missing backup of <target>"). A previous file
// goes back by one rename over its target of a second name or a copy of its backup, and the
// backups stay (until clean): a rollback that dies anywhere, run again, ends the same way.
// The `healthy` marker is removed first, so that such a second run is never taken for a
// confirmed install.
// The player's files are restored once: as RestorePlayerData says (deleted only where the
// install's record says they did not exist; without the backup directory nothing is touched,
// "missing player data backup <directory>"), then records::kRolledBack is made in the
// staging directory, before the journal's save; a rollback that finds it leaves the
// player's files alone. A save that fails is a problem (kNotRecorded).
[[nodiscard]] Error rollback(platform::Env& env, const options& opts, records::transaction& t,
                             const std::string& player_data_backup, const Error& cause);

}  // namespace glv::install
