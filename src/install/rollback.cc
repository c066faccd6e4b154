// Rollback never stops at a failure: every item and every player data file gets its steps,
// so that as much as possible is back in place before anyone has to help.
#include "install/rollback.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/workspace.h"
#include "install/player_data.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"

namespace glv::install {
namespace {

// The player-data backup directory is gone; its path follows.
constexpr std::string_view kMissingPlayerDataBackup = "missing player data backup ";
// The name, beside its backup, of a previous file on its way back to its target.
constexpr std::string_view kRestoringSuffix = ".restore";

bool Present(const Result<bool>& looked_up) { return looked_up.ok() && *looked_up; }

// A move can have happened without the in-memory record knowing: the install's process died
// between an item's move and the journal save that records it (recover then reads the
// journal), or the move itself was done and only making it durable failed. When the target
// existed, its backup goes back over it anyway; when it did not, nothing would take the new
// file out again. The move is told by its traces: the source is gone and the target is
// there. Lookups that fail prove nothing, and the item stays as recorded.
void AdmitUnrecordedMoves(platform::FileSystem& fs, records::transaction& t) {
  for (records::item& it : t.items) {
    if (it.installed || it.existed) continue;
    Result<bool> source = fs.Exists(it.source, platform::Follow::kNoLinks);
    Result<bool> target = fs.Exists(it.target, platform::Follow::kNoLinks);
    if (source.ok() && !*source && target.ok() && *target) it.installed = true;
  }
}

// Puts the previous file back at the item's target in one durable rename over it, from a
// second name (or a copy) of the backup made beside it: the target holds a whole file at
// every instant, and the backup stays until clean, so that a rollback that dies anywhere can
// be run again from the start.
Status Restore(platform::FileSystem& fs, const records::item& it) {
  const std::string restoring = it.backup + std::string(kRestoringSuffix);
  // Left by a rollback that died between making it and moving it.
  GLV_TRY(fs.RemoveAll(restoring));
  GLV_TRY(platform::LinkOrCopy(fs, it.backup, restoring));
  Status moved = fs.RenameDurably(restoring, it.target);
  if (!moved.ok()) fs.Remove(restoring).Ignore();
  return moved;
}

}  // namespace

Error rollback(platform::Env& env, const options& opts, records::transaction& t,
               const std::string& player_data_backup, const Error& cause) {
  platform::FileSystem& fs = *env.fs;
  std::vector<std::string> problems;
  AdmitUnrecordedMoves(fs, t);

  // A rollback that dies is run again by recover, which completes the update instead when
  // every item is installed and `healthy` exists. A new game killed for being late may have
  // written the marker after the last look: it goes, durably, before the first file does.
  if (fs.Remove(platform::JoinPath(opts.work, kHealthyFile)).ok()) {
    fs.SyncDirectory(opts.work).Ignore();
  }

  // Last to first: the game executable comes back before the files it depends on.
  for (auto it = t.items.rbegin(); it != t.items.rend(); ++it) {
    // Looked up without following a link, the same way the plan saw the target: a link that
    // was moved away comes back even when it points nowhere.
    Result<bool> backed_up = fs.Exists(it->backup, platform::Follow::kNoLinks);
    if (it->installed && it->existed && !Present(backed_up)) {
      // The file moved in replaced a previous one, whose only copy is the backup: without it
      // (a staging directory removed by a cleaner, a scanner, a reinstall) the new file is
      // all the player has, and it stays.
      problems.push_back(backed_up.ok() ? std::string(kMissingBackup) + it->target
                                        : backed_up.error().message());
      continue;
    }
    if (it->installed && !it->existed) {
      // Where no file was before, the one at the target is the new file only if its source
      // has left the staging directory; one still staged was never moved in, and whatever
      // stands at the target is not the install's to remove.
      Result<bool> staged = fs.Exists(it->source, platform::Follow::kNoLinks);
      if (!staged.ok()) problems.push_back(staged.error().message());
      if (!staged.ok() || *staged) continue;
      if (!Present(backed_up)) {
        if (Status removed = fs.RemoveAll(it->target); !removed.ok()) {
          problems.push_back(removed.error().message());
        }
        continue;
      }
      // A file that appeared at the target after prepare was backed up before the move in,
      // and goes back like any previous file.
    }
    if (!Present(backed_up)) continue;
    if (!it->installed) {
      // Not recorded as moved in. The target still holds its previous file when it is there
      // and its replacement has not left the staging directory (the swap takes the name over
      // in one rename of the source): the backup is not needed then, and goes, whatever made
      // it (a second name, a copy, a stale name that the install refused to reuse). Else the
      // new file was moved in, or the target moved away by an earlier updater's two-step
      // swap, and the backup goes back.
      Result<bool> there = fs.Exists(it->target, platform::Follow::kNoLinks);
      Result<bool> staged = fs.Exists(it->source, platform::Follow::kNoLinks);
      if (Present(there) && Present(staged)) {
        fs.RemoveAll(it->backup).Ignore();
        continue;
      }
    }
    if (Status restored = Restore(fs, *it); !restored.ok()) {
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

  t.phase = records::kPhaseRecovered;
  const bool recorded = records::saveTransaction(fs, opts, t).ok();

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
  // Once the journal says "recovered" no rollback runs again, and a backup that is now a
  // second name of its game file holds nothing else. It goes before the game starts: Windows
  // removes no name of a program that runs, so clean, which runs while the game does, could
  // not. Whatever is left, clean takes.
  if (recorded) {
    for (auto it = t.items.rbegin(); it != t.items.rend(); ++it) {
      if (Result<bool> same = fs.SameFile(it->backup, it->target); same.ok() && *same) {
        fs.Remove(it->backup).Ignore();
      }
    }
  }
  // Nobody waits for the restored game: it runs on after the updater has ended.
  env.processes->Start(t.executable, {"--", "--update-recovered"}).status().Ignore();
  return Error(cause.message() + "; previous game and garden restored", cause);
}

}  // namespace glv::install
