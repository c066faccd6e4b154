// install/ (glv_install): prepare, install, rollback, recover and clean: the game's files
// swapped under the journal, and put back.
//
// The `install` command: the hand-over with the running game, the journaled swap of the game
// files, the startup handshake with the new game, and rollback on failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "records/transaction.h"

namespace glv::install {

struct InstallLimits {
  std::chrono::nanoseconds exit_wait = std::chrono::seconds(45);
  std::chrono::nanoseconds startup_wait = std::chrono::seconds(60);
  std::chrono::nanoseconds poll = std::chrono::milliseconds(100);
  // How long other programs that run or hold a game file are waited for once the game has
  // exited: as long as the system waits for a held file.
  std::chrono::nanoseconds users_wait = platform::kBusyFileWait;
};

Status install(const options& opts, platform::Env& env, const InstallLimits& limits = {});

// The updater's side of the hand-over with the running game, shared by `install` and
// `recover`: writes the `ready` marker in the workspace, then waits for the process
// `opts.parent` to end, looking at once and then every `limits.poll`. Fails with the
// marker's write error, or with "game did not exit; update cancelled" after
// `limits.exit_wait`.
Status HandOver(const options& opts, platform::Env& env, const InstallLimits& limits);

// Why an install stopped before any change: other programs (a second copy of the game above
// all) run or hold a game file, which Windows then refuses to replace. "Glenvarrow.exe is
// still running (process 1234); close it and try again"; with several, each named with its
// process.
std::string StillRunning(const std::vector<platform::FileUser>& users);

// The player-data backup directory of a journal: "player-data" in the staging directory,
// which is the directory of the first item's backup. `t` must have an item.
std::string PlayerDataBackup(const records::transaction& t);

}  // namespace glv::install
