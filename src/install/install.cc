// `install`: the hand-over with the running game, the journaled swap and the startup
// handshake. Once phase "installing" is saved, every failure goes through rollback.
#include "install/install.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/workspace.h"
#include "install/player_data.h"
#include "install/rollback.h"
#include "platform/atomic_write.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "records/rollback_record.h"
#include "records/transaction.h"

namespace glv::install {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPlayerDataDir = "player-data";

// Room for exactly one wait result, so that the waiter never blocks on a reader that may
// never come (after a successful install nobody reads it).
class ExitQueue {
 public:
  void Put(Status result) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      result_ = std::move(result);
    }
    ready_.notify_all();
  }

  std::optional<Status> TryTake() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(result_, std::nullopt);
  }

  Status Take() {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [this] { return result_.has_value(); });
    return *std::exchange(result_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::optional<Status> result_;
};

// What the started game's end means for the install: an exit with 0 is no error, any other
// exit code reads as "exit status N" (large Windows codes, NTSTATUS values, in hex).
Status ExitResult(const Result<uint32_t>& waited) {
  if (!waited.ok()) return waited.error();
  uint32_t code = *waited;
  if (code == 0) return OkStatus();
  char text[32];
  std::snprintf(text, sizeof text, code < 65536 ? "exit status %u" : "exit status 0x%x", code);
  return Error(text);
}

void exitWaiter(std::shared_ptr<platform::Process> process, std::shared_ptr<ExitQueue> queue) {
  queue->Put(ExitResult(process->Wait()));
}

std::string WaitText(const Status& result) {
  return result.ok() ? "<nil>" : result.error().message();
}

}  // namespace

Status HandOver(const options& opts, platform::Env& env, const InstallLimits& limits) {
  GLV_TRY(platform::atomicWrite(*env.fs, platform::JoinPath(opts.work, kReadyFile), "ready"));
  // The game exits once it sees the marker. The first look comes at once.
  for (Clock::time_point deadline = Clock::now() + limits.exit_wait;;) {
    if (!env.processes->processAlive(opts.parent)) return OkStatus();
    if (Clock::now() > deadline) return Error("game did not exit; update cancelled");
    std::this_thread::sleep_for(limits.poll);
  }
}

std::string StillRunning(const std::vector<platform::FileUser>& users) {
  auto named = [](const platform::FileUser& user) {
    return user.program + " (process " + std::to_string(user.pid) + ")";
  };
  if (users.size() == 1) {
    return users[0].program + " is still running (process " + std::to_string(users[0].pid) +
           "); close it and try again";
  }
  std::string text;
  for (size_t i = 0; i < users.size(); ++i) {
    if (i > 0) text += i + 1 == users.size() ? " and " : ", ";
    text += named(users[i]);
  }
  return text + " are still running; close them and try again";
}

namespace {

// The other programs that run or hold one of the game files, waited for as long as a held
// file is: the game's own exit can take a moment, a second copy may be closing. Windows
// would refuse to replace such a file part-way through the swap; found before the first
// move, they cost the player nothing but a restart of the game.
Status AwaitFileUsers(const records::transaction& t, platform::Processes& processes,
                      const InstallLimits& limits) {
  std::vector<std::string> files;
  for (const records::item& it : t.items) files.push_back(it.target);
  for (Clock::time_point deadline = Clock::now() + limits.users_wait;;) {
    const std::vector<platform::FileUser> users = processes.FileUsers(files);
    if (users.empty()) return OkStatus();
    if (Clock::now() >= deadline) return Error(StillRunning(users));
    std::this_thread::sleep_for(limits.poll);
  }
}

}  // namespace

std::string PlayerDataBackup(const records::transaction& t) {
  return platform::JoinPath(platform::DirName(t.items.front().backup), kPlayerDataDir);
}

Status install(const options& opts, platform::Env& env, const InstallLimits& limits) {
  platform::FileSystem& fs = *env.fs;
  platform::Processes& processes = *env.processes;

  GLV_ASSIGN_OR_RETURN(records::transaction t, records::loadTransaction(fs, opts));
  if (t.phase != records::kPhasePrepared) return Error("update is not prepared");
  if (opts.parent < 1) return Error("missing game process");
  GLV_TRY(records::CheckJournal(fs, opts, t));

  GLV_TRY(HandOver(opts, env, limits));
  if (Status free = AwaitFileUsers(t, processes, limits); !free.ok()) {
    // Nothing has changed; the game that exited for the install comes back, with the reason.
    processes.Start(t.executable, {"--", "--update-recovered"}).status().Ignore();
    return free;
  }

  const std::string player_data_backup = PlayerDataBackup(t);
  // The journal says "prepared": an earlier install of this plan that failed before
  // "installing" (a copy that failed, a full disk) may have left a backup directory, partly
  // filled, that nothing ever relied on; it makes way for a fresh one, and so does any record
  // of a rollback, which this plan cannot have had. Both are gone for good once the backup
  // flushes the staging directory, before "installing".
  const std::string staging_dir = platform::DirName(player_data_backup);
  GLV_TRY(fs.RemoveAll(player_data_backup));
  GLV_TRY(fs.RemoveAll(platform::JoinPath(staging_dir, records::kRolledBack)));
  GLV_TRY(BackUpPlayerData(fs, t.data, player_data_backup));

  // The record names this install's staging directory, which prepare made afresh: one left by
  // an earlier install never speaks for this one.
  const std::string staging = platform::DirName(t.items.front().backup);
  const std::string rollback_record = platform::JoinPath(opts.work, records::kRollbackFile);

  t.phase = records::kPhaseInstalling;
  GLV_TRY(records::saveTransaction(fs, opts, t));

  // From here on the game files change, and every failure is undone. The record says first
  // whether the release itself failed: the game's library holds such a release back, and
  // offers one that failed for this machine's reasons again. A record that cannot be written
  // claims nothing.
  auto fail = [&](const Error& cause, std::string_view why = records::kCauseInstall) -> Status {
    platform::atomicWrite(
        fs, rollback_record,
        records::RollbackRecordJson({.staging = staging, .cause = std::string(why)}))
        .Ignore();
    return rollback(env, opts, t, player_data_backup, cause);
  };

  // Each game file is replaced by one rename over its name, so that at every instant the name
  // holds the previous file or the new one, whole, and the game can always be started (and
  // start the recovery). The backup is made first without taking the name away: a second name
  // of the previous file, or a copy where the file system has no hard links. The backup's
  // name is durable before the rename that leaves it the only copy, and each move is durable
  // before the journal says so: a journal that ran ahead of the disk would have recovery
  // delete a new file that never arrived.
  for (records::item& it : t.items) {
    // A file that appeared at a target since prepare looked is backed up all the same: the
    // move in would otherwise destroy its only copy.
    if (!it.existed) {
      Result<bool> there = fs.Exists(it.target, platform::Follow::kNoLinks);
      if (!there.ok()) return fail(there.error());
      it.existed = *there;
    }
    if (it.existed) {
      // Made exclusively: a name already there (nothing of this install's) is refused, never
      // taken for the backup.
      if (Status backed_up = platform::LinkOrCopy(fs, it.target, it.backup); !backed_up.ok()) {
        return fail(backed_up.error());
      }
      if (Status synced = fs.SyncDirectory(staging); !synced.ok()) return fail(synced.error());
    }
    if (Status moved = fs.RenameDurably(it.source, it.target); !moved.ok()) {
      return fail(moved.error());
    }
    // Set before the save: if the save fails, rollback must still take this file out again.
    it.installed = true;
    if (Status saved = records::saveTransaction(fs, opts, t); !saved.ok())
      return fail(saved.error());
  }

  const std::string healthy = platform::JoinPath(opts.work, kHealthyFile);
  Result<std::unique_ptr<platform::Process>> started =
      processes.Start(t.executable, {"--", "--update-ack", healthy});
  if (!started.ok()) return fail(started.error());
  std::shared_ptr<platform::Process> game = std::move(started).value();

  auto queue = std::make_shared<ExitQueue>();
  try {
    // Detached: after a success the game runs on, and the updater ends without waiting.
    std::thread(exitWaiter, game, queue).detach();
  } catch (const std::system_error& e) {
    // Without a waiter the handshake cannot tell an early exit; do not leave the new game
    // running on files that are about to be rolled back.
    game->Kill().Ignore();
    game->Wait().status().Ignore();
    return fail(Error(std::string("start exit waiter: ") + e.what()));
  }

  // Any entry of that name confirms; its content is not read.
  auto confirmed = [&] {
    Result<bool> exists = fs.Exists(healthy, platform::Follow::kNoLinks);
    return exists.ok() && *exists;
  };
  auto complete = [&]() -> Status {
    t.phase = records::kPhaseComplete;
    return records::saveTransaction(fs, opts, t);
  };

  for (Clock::time_point deadline = Clock::now() + limits.startup_wait; Clock::now() < deadline;) {
    if (confirmed()) return complete();
    if (std::optional<Status> ended = queue->TryTake()) {
      if (confirmed()) return complete();
      return fail(Error("new game exited before startup completed: " + WaitText(*ended)),
                  records::kCauseNewGame);
    }
    std::this_thread::sleep_for(limits.poll);
  }

  // Rollback must never run while the new game still holds its files.
  game->Kill().Ignore();
  queue->Take().Ignore();
  return fail(Error("new game did not complete startup"), records::kCauseNewGame);
}

}  // namespace glv::install
