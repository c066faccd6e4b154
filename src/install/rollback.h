// Undoing an install that failed part-way: the game files and the player data go back to
// their state before the install, and the previous game is started again when that worked.
#pragma once

#include <string>

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "records/transaction.h"

namespace glv::install {

// Restores the game files (items from last to first) and the player data from
// `player_data_backup`, records phase "recovered" in `t` and saves it, and returns an error
// whose text begins with `cause`'s message: followed by "; previous game and garden
// restored" when every restore step worked (the previous game is then started with "--"
// "--update-recovered", without waiting), else by "; recovery needs help: <problems>;
// backups: <player_data_backup>" with nothing started. Never fails otherwise: a step that
// fails is recorded and the next one still runs. `t` is the very record `install` updates;
// an item planned where no file was, whose source is gone and whose target is there, counts
// as installed (moved in without being recorded) and is set so in `t`.
// A previous file goes back by one rename over its target of a second name or a copy of its
// backup, and the backups stay (until clean): a rollback that dies anywhere, run again, ends
// the same way. The `healthy` marker is removed first, so that such a second run is never
// taken for a confirmed install.
// Nothing is removed that cannot be put back: an installed file whose previous file has no
// backup stays, and that is a problem ("missing backup of <target>"); without the backup
// directory itself no player file is touched, a problem too ("missing player data backup
// <directory>"); the player's files are restored as RestorePlayerData says, deleted only
// where the install's record says they did not exist; an item recorded as installed where
// no file was, whose source is still staged, was never moved in, and its target is left
// alone.
[[nodiscard]] Error rollback(platform::Env& env, const options& opts, records::transaction& t,
                             const std::string& player_data_backup, const Error& cause);

}  // namespace glv::install
