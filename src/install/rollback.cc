// Rollback never stops at a failure: every item and every player data file gets its steps,
// so that as much as possible is back in place before anyone has to help.
#include "install/rollback.h"

#include <string>
#include <string_view>
#include <vector>

#include "install/player_data.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"

namespace glv::install {
namespace {

// The player-data backup directory is gone; its path follows.
constexpr std::string_view kMissingPlayerDataBackup = "missing player data backup ";

// A move can have happened without the in-memory record knowing: the install's process died
// between an item's move and the journal save that records it (recover then reads the
// journal), or the move itself was done and only making it durable failed. When the target
// existed, its backup goes back over it anyway; when it did not, nothing would take the new
// file out again. The move is told by its traces: the source is gone and the target is
// there. Lookups that fail prove nothing, and the item stays as recorded.
void AdmitUnrecordedMoves(platform::FileSystem& fs, transaction& t) {
  for (item& it : t.items) {
    if (it.installed || it.existed) continue;
    Result<bool> source = fs.Exists(it.source, platform::Follow::kNoLinks);
    Result<bool> target = fs.Exists(it.target, platform::Follow::kNoLinks);
    if (source.ok() && !*source && target.ok() && *target) it.installed = true;
  }
}

}  // namespace

Error rollback(platform::Env& env, const options& opts, transaction& t,
               const std::string& player_data_backup, const Error& cause) {
  platform::FileSystem& fs = *env.fs;
  std::vector<std::string> problems;
  AdmitUnrecordedMoves(fs, t);

  // Last to first: the game executable comes back before the files it depends on.
  for (auto it = t.items.rbegin(); it != t.items.rend(); ++it) {
    // Looked up without following a link, the same way the plan saw the target: a link that
    // was moved away comes back even when it points nowhere.
    Result<bool> backed_up = fs.Exists(it->backup, platform::Follow::kNoLinks);
    if (it->installed) {
      // The file moved in replaced a previous one, whose only copy is the backup: without it
      // (a staging directory removed by a cleaner, a scanner, a reinstall) the new file is
      // all the player has, and it stays.
      if (it->existed && !(backed_up.ok() && *backed_up)) {
        problems.push_back(backed_up.ok() ? std::string(kMissingBackup) + it->target
                                          : backed_up.error().message());
        continue;
      }
      // Where no file was before, the one at the target is the new file only if its source
      // has left the staging directory; one still staged was never moved in, and whatever
      // stands at the target is not the install's to remove.
      if (!it->existed) {
        Result<bool> staged = fs.Exists(it->source, platform::Follow::kNoLinks);
        if (!staged.ok()) problems.push_back(staged.error().message());
        if (!staged.ok() || *staged) continue;
      }
      if (Status removed = fs.RemoveAll(it->target); !removed.ok()) {
        // The backup stays where it is: moving it onto a target we could not clear would
        // only make things worse.
        problems.push_back(removed.error().message());
        continue;
      }
    }
    if (!backed_up.ok() || !*backed_up) continue;
    // Durable, like the install's own moves, before the journal records "recovered".
    if (Status restored = fs.RenameDurably(it->backup, it->target); !restored.ok()) {
      problems.push_back(restored.error().message());
    }
  }

  // install makes the backup directory before the journal says "installing". Without it, an
  // absent copy no longer means that the file did not exist: nothing of the player's is
  // overwritten or deleted then.
  Result<bool> data_backed_up = fs.Exists(player_data_backup, platform::Follow::kNoLinks);
  if (!data_backed_up.ok()) {
    problems.push_back(data_backed_up.error().message());
  } else if (!*data_backed_up) {
    problems.push_back(std::string(kMissingPlayerDataBackup) + player_data_backup);
  } else {
    RestorePlayerData(fs, t.data, player_data_backup, problems);
  }

  t.phase = kPhaseRecovered;
  saveTransaction(fs, opts, t).Ignore();

  if (!problems.empty()) {
    std::string joined;
    for (const std::string& problem : problems) {
      if (!joined.empty()) joined += "; ";
      joined += problem;
    }
    return Error(
        cause.message() + "; recovery needs help: " + joined + "; backups: " + player_data_backup,
        cause);
  }
  // Nobody waits for the restored game: it runs on after the updater has ended.
  env.processes->Start(t.executable, {"--", "--update-recovered"}).status().Ignore();
  return Error(cause.message() + "; previous game and garden restored", cause);
}

}  // namespace glv::install
