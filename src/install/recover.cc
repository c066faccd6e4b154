// `recover`: finishes, or undoes, an install whose process ended in the middle of the swap
// or of the startup handshake, from what the journal and the disk say.
#include "install/recover.h"

#include <algorithm>

#include "base/workspace.h"
#include "install/rollback.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "records/transaction.h"

namespace glv::install {
namespace {

constexpr std::string_view kInterrupted = "update was interrupted";

}  // namespace

Result<std::string> recover(const options& opts, platform::Env& env, const InstallLimits& limits) {
  platform::FileSystem& fs = *env.fs;
  GLV_ASSIGN_OR_RETURN(bool journaled, fs.Exists(platform::JoinPath(opts.work, kTransactionFile),
                                                 platform::Follow::kLinks));
  if (!journaled) return std::string(kRecoveryNothingToDo);
  GLV_ASSIGN_OR_RETURN(records::transaction t, records::loadTransaction(fs, opts));
  // Only an install that died leaves "installing" behind: any other phase is a finished
  // story (or one that has not begun), and the running game is not asked to exit.
  if (t.phase != records::kPhaseInstalling) return std::string(kRecoveryNothingToDo);
  Status ours = records::CheckJournal(fs, opts, t);
  if (ours.ok()) ours = records::CheckJournalGame(fs, opts, t);
  if (ours.ok()) {
    // A rollback of this install restored what it could, and only the journal's save failed
    // (a full disk). What is left is that record: the game runs, on the restored files and
    // the player's files as the player has kept them since, and nothing is handed over,
    // moved or copied again.
    Result<bool> rolled_back = fs.Exists(
        platform::JoinPath(platform::DirName(t.items.front().backup), records::kRolledBack),
        platform::Follow::kNoLinks);
    if (rolled_back.ok() && *rolled_back) {
      t.phase = std::string(records::kPhaseRecovered);
      if (Status saved = records::saveTransaction(fs, opts, t); !saved.ok()) {
        return Error(std::string(kInterrupted) +
                     "; recovery needs help: " + std::string(kNotRecorded) +
                     saved.error().message() + "; backups: " + PlayerDataBackup(t));
      }
      return std::string(kRecoveryRecorded);
    }
  }
  if (opts.parent < 1) return Error("missing game process");
  GLV_TRY(ours);

  // Nothing moves while the game runs on the files.
  GLV_TRY(HandOver(opts, env, limits));

  Result<bool> healthy =
      fs.Exists(platform::JoinPath(opts.work, kHealthyFile), platform::Follow::kNoLinks);
  const bool confirmed = healthy.ok() && *healthy;
  const bool all_installed = std::all_of(t.items.begin(), t.items.end(),
                                         [](const records::item& it) { return it.installed; });
  if (confirmed && all_installed) {
    // The new game started and confirmed before the install died: the update stands.
    t.phase = std::string(records::kPhaseComplete);
    GLV_TRY(records::saveTransaction(fs, opts, t));
    // The game exited only because it was asked to; it comes back as the player started it.
    env.processes->Start(t.executable, {}).status().Ignore();
    return std::string(kRecoveryComplete);
  }

  return rollback(env, opts, t, PlayerDataBackup(t), Error(std::string(kInterrupted)));
}

}  // namespace glv::install
