// Rollback never stops at a failure: every item and every player data file gets its steps,
// so that as much as possible is back in place before anyone has to help.
#include "install/rollback.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/workspace.h"
#include "install/player_data.h"
#include "install/staged_file.h"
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

// Puts the previous file back at the item's target in one durable rename over it, from a
// second name (or a copy) of the backup made beside it: the target holds a whole file at
// every instant, and the backup stays (until clean), so that a rollback that dies anywhere
// can be run again from the start.
Status Restore(platform::FileSystem& fs, const records::item& it) {
  const std::string restoring = it.backup + std::string(kRestoringSuffix);
  // Left by a rollback that died between making it and moving it.
  GLV_TRY(fs.RemoveAll(restoring));
  GLV_TRY(platform::LinkOrCopy(fs, it.backup, restoring));
  Status moved = fs.RenameDurably(restoring, it.target);
  if (!moved.ok()) fs.Remove(restoring).Ignore();
  return moved;
}

// One game file, decided from what is on the disk, never from the journal's flags alone: a
// file at the target is replaced or removed only when its bytes are the new file that
// prepare staged (the digest it recorded), or, for a replacement, when nothing is there. A
// failed look-up or read is a problem, and the file stays.
void RollBackItem(platform::FileSystem& fs, const records::item& it,
                  std::vector<std::string>& problems) {
  // Looked up without following a link, the same way the plan saw the target: a link that
  // was moved away comes back even when it points nowhere.
  Result<bool> backed_up = fs.Exists(it.backup, platform::Follow::kNoLinks);
  if (!backed_up.ok()) {
    // Nothing can be done for the item without its backup; that is a problem only where a
    // previous file was replaced.
    if (it.installed && it.existed) problems.push_back(backed_up.error().message());
    return;
  }
  Result<bool> there = fs.Exists(it.target, platform::Follow::kNoLinks);
  if (!there.ok()) {
    problems.push_back(there.error().message());
    return;
  }
  // The swap takes a target over in one rename of its source: while the source is still
  // staged, the target holds whatever it held before the install.
  Result<bool> staged = fs.Exists(it.source, platform::Follow::kNoLinks);
  auto proven_new = [&]() -> std::optional<bool> {
    Result<bool> ours = HoldsStagedFile(fs, it);
    if (!ours.ok()) {
      problems.push_back(ours.error().message());
      return std::nullopt;
    }
    if (!*ours) problems.push_back(std::string(kNoProof) + it.target);
    return *ours;
  };

  if (*backed_up) {
    // An empty name (an earlier updater's swap moved the target away first) takes the
    // previous file back at once.
    if (*there) {
      if (Present(staged)) return;
      // Restored already, by a rollback that died before its end was recorded.
      if (Result<bool> same = platform::SameContent(fs, it.backup, it.target); same.ok() && *same) {
        return;
      }
      if (proven_new() != true) return;
    }
    if (Status restored = Restore(fs, it); !restored.ok()) {
      problems.push_back(restored.error().message());
    }
    return;
  }

  if (!*there) {
    if (it.installed && it.existed) problems.push_back(std::string(kMissingBackup) + it.target);
    return;
  }
  if (it.existed) {
    // The file moved in replaced a previous one, whose only copy was the backup: without it
    // (a staging directory removed by a cleaner, a scanner, a reinstall) the new file is all
    // the player has, and it stays. Not moved in, the target holds its previous file.
    if (it.installed) problems.push_back(std::string(kMissingBackup) + it.target);
    return;
  }
  // Where no file was before, the file at the target goes only when it is the new one and
  // has left the staging directory, recorded as moved in or not (the install's process may
  // have died between the move and the journal's save). One whose source is still staged was
  // never moved in, and whatever stands there is not the install's to remove.
  if (!staged.ok()) {
    problems.push_back(staged.error().message());
    return;
  }
  if (*staged || proven_new() != true) return;
  if (Status removed = fs.Remove(it.target); !removed.ok()) {
    problems.push_back(removed.error().message());
  }
}

// The record that the restore of the player's files has happened: an empty file, durable
// before the journal records "recovered" and before the game starts, so that a rollback run
// again (its journal could not record its end) never copies the backups over what the
// player did since.
Status RecordRolledBack(platform::FileSystem& fs, const std::string& staging) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::WriteFile> record,
                       fs.OpenWrite(platform::JoinPath(staging, records::kRolledBack),
                                    platform::CreateMode::kExclusive, 0600));
  GLV_TRY(record->Close());
  return fs.SyncDirectory(staging);
}

}  // namespace

Error rollback(platform::Env& env, const options& opts, records::transaction& t,
               const std::string& player_data_backup, const Error& cause) {
  platform::FileSystem& fs = *env.fs;
  std::vector<std::string> problems;

  // A rollback that dies is run again by recover, which completes the update instead when
  // every item is installed and `healthy` exists. A new game killed for being late may have
  // written the marker after the last look: it goes, durably, before the first file does.
  if (fs.Remove(platform::JoinPath(opts.work, kHealthyFile)).ok()) {
    fs.SyncDirectory(opts.work).Ignore();
  }

  // Last to first: the game executable comes back before the files it depends on.
  for (auto it = t.items.rbegin(); it != t.items.rend(); ++it) RollBackItem(fs, *it, problems);

  const std::string staging = platform::DirName(player_data_backup);
  Result<bool> rolled_back =
      fs.Exists(platform::JoinPath(staging, records::kRolledBack), platform::Follow::kNoLinks);
  if (!rolled_back.ok()) {
    // Whether the player's files had their restore is unknown: they are left as they are.
    problems.push_back(rolled_back.error().message());
  } else if (!*rolled_back) {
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
    // Its failure matters only if the journal cannot record the end either, which is then
    // the problem reported.
    RecordRolledBack(fs, staging).Ignore();
  }

  t.phase = records::kPhaseRecovered;
  // A journal left at "installing" has the next start roll back again: the game is not
  // started on an end that is not recorded.
  if (Status recorded = records::saveTransaction(fs, opts, t); !recorded.ok()) {
    problems.push_back(std::string(kNotRecorded) + recorded.error().message());
  }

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
  for (auto it = t.items.rbegin(); it != t.items.rend(); ++it) {
    if (Result<bool> same = fs.SameFile(it->backup, it->target); same.ok() && *same) {
      fs.Remove(it->backup).Ignore();
    }
  }
  // Nobody waits for the restored game: it runs on after the updater has ended.
  env.processes->Start(t.executable, {"--", "--update-recovered"}).status().Ignore();
  return Error(cause.message() + "; previous game and garden restored", cause);
}

}  // namespace glv::install
