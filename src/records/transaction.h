// The install journal (`transaction.json`), the workspace's file names and the player data.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/options.h"
#include "base/workspace.h"
#include "platform/file_system.h"

namespace glv::records {

struct item {
  std::string target;
  std::string source;
  std::string backup;
  // Read as true from a journal that leaves it out: only an explicit false says that no file
  // was at the target, and only then may a rollback leave the name empty.
  bool existed = false;
  bool installed = false;
  // The SHA-256 of `source` as prepare extracted it from the verified package (64 lower-case
  // hex digits): the proof that a file at `target` is this update's new file, which rollback
  // needs before it removes or replaces one. Empty in the journals of earlier updaters.
  std::string sha256;
};

struct transaction {
  std::vector<item> items;
  std::string data;
  std::string executable;
  std::string phase;
};

inline constexpr std::string_view kPhasePrepared = "prepared";
inline constexpr std::string_view kPhaseInstalling = "installing";
inline constexpr std::string_view kPhaseComplete = "complete";
inline constexpr std::string_view kPhaseRecovered = "recovered";

// Player data files, directly in the data directory, in the order they are handled.
inline constexpr std::array<std::string_view, 3> playerDataFiles = {"save.json", "settings.cfg",
                                                                    "multiplayer.cfg"};

// The game files that a package must hold at its root, in the order install replaces them;
// item k backs up to "previous-k".
inline constexpr std::array<std::string_view, 3> kGameFiles = {
    "Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"};
// The game executable's name, compared without regard to letter case.
inline constexpr std::string_view kGameExecutable = "Glenvarrow.exe";
// The staging directory that prepare makes beside the game: this prefix and decimal digits.
inline constexpr std::string_view kStagingPrefix = ".glenvarrow-update-";
// The package's files inside the staging directory.
inline constexpr std::string_view kNewDirectory = "new";
// Made in the staging directory by a rollback once it has restored what it could, before it
// records phase "recovered": with it, the player's files have had their restore, which never
// happens again, and a journal still saying "installing" only lacks that record.
inline constexpr std::string_view kRolledBack = "rolled-back";

// What a journal must not differ in from what prepare writes for its workspace.
inline constexpr std::string_view kForeignJournal = "update journal does not match this workspace";

// What a journal whose game is not the one named by -executable answers.
inline constexpr std::string_view kOtherGamesJournal = "update journal belongs to another game";

// `executable` as prepare stores the game's path: made absolute against the current
// directory, every symbolic link resolved, each component spelled as the file system stores
// it. Fails with the platform's error, for a path that does not exist among others.
Result<std::string> ResolveExecutable(platform::FileSystem& fs, const std::string& executable);

// Whether `t` is the journal of the game that `opts.executable` names, resolved as prepare
// resolves it: its `executable` must be that very path, or the command fails with
// kOtherGamesJournal. An executable that is missing (between the two moves of the game's own
// file there is none) is taken by its resolved directory and its name as written. Without
// -executable any journal passes. Fails with the platform's error when the path cannot be
// resolved; touches nothing.
Status CheckJournalGame(platform::FileSystem& fs, const options& opts, const transaction& t);

// The items that prepare plans for the game in `install_dir`, staged in `staging`: item k
// replaces kGameFiles[k] from "<staging>/new" and backs it up to "<staging>/previous-k".
// `existed` and `installed` are false.
std::vector<item> PlanItems(const std::string& install_dir, const std::string& staging);

// Whether `t` names exactly what prepare writes for the workspace `opts.work`: an absolute,
// clean `executable` named like the game, the three items of PlanItems for its directory and
// a staging directory "<kStagingPrefix><digits>" beside it, the game executable's item saying
// that its target existed (prepare runs only on an installed game), and the workspace's parent
// as `data`. Only such a journal may be acted on: it is a file in the player's data directory,
// and anything else in it could point the install's moves, removals and starts anywhere.
// Fails with kForeignJournal; touches nothing.
Status CheckJournal(platform::FileSystem& fs, const options& opts, const transaction& t);

// The journal's compact JSON form (members in declaration order).
std::string TransactionJson(const transaction& t);
// Reads a journal with the updater's JSON reading rules.
Result<transaction> ParseTransaction(std::string_view json);

// Writes `t` to `transaction.json` in the workspace through atomicWrite.
Status saveTransaction(platform::FileSystem& fs, const options& opts, const transaction& t);
// Reads and decodes `transaction.json` in the workspace.
Result<transaction> loadTransaction(platform::FileSystem& fs, const options& opts);

}  // namespace glv::records
