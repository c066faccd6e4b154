// `clean`: what may go is decided from the journal and from the disk, never from a guess.
// A directory is removed whole only when nothing in it can be the last copy of a game file
// or of a player's file.
#include "install/clean.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/workspace.h"
#include "install/install.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "records/transaction.h"

namespace glv::install {
namespace {

// Whether the staging directory of a rolled-back install holds nothing that exists nowhere
// else. A failed lookup, or a copy that cannot be read, is returned as an error; a live file
// that cannot be read (a missing one above all) leaves its copy as the only one.
Result<bool> HoldsOnlyDuplicates(platform::FileSystem& fs, const records::transaction& t) {
  // Rollback keeps the backups: each is a duplicate once its target holds the same bytes (as
  // a second name of the same file, after a rollback on a file system with hard links, at
  // once).
  for (const records::item& it : t.items) {
    GLV_ASSIGN_OR_RETURN(bool kept, fs.Exists(it.backup, platform::Follow::kNoLinks));
    if (!kept) continue;
    GLV_ASSIGN_OR_RETURN(bool live, fs.Exists(it.target, platform::Follow::kNoLinks));
    if (!live) return false;
    GLV_ASSIGN_OR_RETURN(bool same, platform::SameContent(fs, it.backup, it.target));
    if (!same) return false;
  }
  const std::string player_data_backup = PlayerDataBackup(t);
  for (std::string_view name : records::playerDataFiles) {
    const std::string copy = platform::JoinPath(player_data_backup, name);
    GLV_ASSIGN_OR_RETURN(bool copied, fs.Exists(copy, platform::Follow::kNoLinks));
    if (!copied) continue;
    Result<std::string> kept = platform::ReadWholeFile(fs, copy);
    Result<std::string> live = platform::ReadWholeFile(fs, platform::JoinPath(t.data, name));
    if (!kept.ok()) return kept.error();
    if (!live.ok() || *live != *kept) return false;
  }
  return true;
}

// Removes the staging directory, but for a backup that a program still runs (a second copy of
// the game, under the restored game file's name, of which the backup is a second name): Windows
// removes no name of a running program's file. Such a backup stays, with the directory, for a
// clean at a later start; that is no failure. Only backups are asked about: nothing else in
// the staging directory is a program that runs.
Status RemoveStaging(platform::FileSystem& fs, platform::Processes& processes,
                     const records::transaction& t, const std::string& staging) {
  std::vector<std::string> busy;
  for (const records::item& it : t.items) {
    Result<bool> kept = fs.Exists(it.backup, platform::Follow::kNoLinks);
    if (!kept.ok() || !*kept) continue;
    std::vector<std::string> names = {it.backup};
    if (Result<bool> same = fs.SameFile(it.backup, it.target); same.ok() && *same) {
      names.push_back(it.target);
    }
    if (!processes.FileUsers(names).empty()) busy.push_back(it.backup);
  }
  if (busy.empty()) return fs.RemoveAll(staging);
  for (const records::item& it : t.items) {
    if (std::find(busy.begin(), busy.end(), it.backup) == busy.end()) {
      GLV_TRY(fs.RemoveAll(it.backup));
    }
  }
  GLV_TRY(fs.RemoveAll(platform::JoinPath(staging, records::kNewDirectory)));
  return fs.RemoveAll(PlayerDataBackup(t));
}

}  // namespace

Status clean(const options& opts, platform::Env& env) {
  platform::FileSystem& fs = *env.fs;
  // What a game killed while it held runner.exe left of its private copy: the updater's own
  // file in its own workspace, whatever the journal says.
  GLV_TRY(platform::RemoveAbandonedHolds(opts.work));
  GLV_ASSIGN_OR_RETURN(bool journaled, fs.Exists(platform::JoinPath(opts.work, kTransactionFile),
                                                 platform::Follow::kLinks));
  if (!journaled) return OkStatus();
  GLV_ASSIGN_OR_RETURN(records::transaction t, records::loadTransaction(fs, opts));
  // The journal is data on disk: a path in it that prepare would not have written is never
  // handed to a recursive removal. It is judged whatever its phase, as recover and install
  // judge it, so that a journal of another game is reported as such and never passes for one
  // with nothing to clean.
  GLV_TRY(records::CheckJournal(fs, opts, t));
  GLV_TRY(records::CheckJournalGame(fs, opts, t));
  if (t.phase != records::kPhaseComplete && t.phase != records::kPhaseRecovered) return OkStatus();
  const std::string staging = platform::DirName(t.items.front().backup);

  if (t.phase == records::kPhaseComplete) return RemoveStaging(fs, *env.processes, t, staging);
  GLV_ASSIGN_OR_RETURN(bool duplicates_only, HoldsOnlyDuplicates(fs, t));
  if (duplicates_only) return RemoveStaging(fs, *env.processes, t, staging);
  return fs.RemoveAll(platform::JoinPath(staging, records::kNewDirectory));
}

}  // namespace glv::install
