// The `prepare` command: stage the verified package beside the installed game and journal
// the plan; and `copyFile`, shared with install and rollback.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/options.h"
#include "install/transaction.h"
#include "platform/env.h"
#include "platform/file_system.h"

namespace glv::install {

// The game files that a package must hold at its root, in the order install replaces them;
// item k backs up to "previous-k".
inline constexpr std::array<std::string_view, 3> kGameFiles = {
    "Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"};

// The staging directory that prepare makes beside the game: this prefix and decimal digits.
inline constexpr std::string_view kStagingPrefix = ".glenvarrow-update-";
// The package's files inside the staging directory.
inline constexpr std::string_view kNewDirectory = "new";

// What a journal must not differ in from what prepare writes for its workspace.
inline constexpr std::string_view kForeignJournal = "update journal does not match this workspace";

Status prepare(const options& opts, platform::Env& env);

// The items that prepare plans for the game in `install_dir`, staged in `staging`: item k
// replaces kGameFiles[k] from "<staging>/new" and backs it up to "<staging>/previous-k".
// `existed` and `installed` are false.
std::vector<item> PlanItems(const std::string& install_dir, const std::string& staging);

// Whether `t` names exactly what prepare writes for the workspace `opts.work`: an absolute,
// clean `executable` named like the game, the three items of PlanItems for its directory and
// a staging directory "<kStagingPrefix><digits>" beside it, and the workspace's parent as
// `data`. Only such a journal may be acted on: it is a file in the player's data directory,
// and anything else in it could point the install's moves, removals and starts anywhere.
// Fails with kForeignJournal; touches nothing.
Status CheckJournal(platform::FileSystem& fs, const options& opts, const transaction& t);

// Copies the whole of `source` into `destination`, opened with `mode` and created with
// `permission`, and flushes it to stable storage: kTruncate (the default) for the player's
// files, which may be links the player made; kReplace for the updater's own files, so that a
// link planted there is replaced and the file it points to is left alone. A copy error (the
// flush's included) takes precedence over the destination's close error.
Status copyFile(platform::FileSystem& fs, const std::string& source, const std::string& destination,
                uint32_t permission, platform::CreateMode mode = platform::CreateMode::kTruncate);

}  // namespace glv::install
