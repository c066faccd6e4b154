// `clean`: what may go is decided from the journal and from the disk, never from a guess.
// A directory is removed whole only when nothing in it can be the last copy of a game file
// or of a player's file.
#include "install/clean.h"

#include <string>
#include <string_view>

#include "base/workspace.h"
#include "install/install.h"
#include "install/transaction.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace glv::install {
namespace {

constexpr std::string_view kStagingPrefix = ".glenvarrow-update-";
constexpr std::string_view kNewDirectory = "new";

// The journal is data on disk: a staging path that is not one prepare could have made (a
// prefixed directory beside the game) is never handed to a recursive removal.
bool IsStagingDirectory(const transaction& t, const std::string& staging) {
  const std::string name = platform::BaseName(staging);
  if (!name.starts_with(kStagingPrefix) || name.size() == kStagingPrefix.size()) return false;
  for (char c : std::string_view(name).substr(kStagingPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return platform::DirName(staging) == platform::DirName(t.executable);
}

// Whether the staging directory of a rolled-back install holds nothing that exists nowhere
// else. A failed lookup, or a copy that cannot be read, is returned as an error; a live file
// that cannot be read (a missing one above all) leaves its copy as the only one.
Result<bool> HoldsOnlyDuplicates(platform::FileSystem& fs, const transaction& t) {
  for (const item& it : t.items) {
    GLV_ASSIGN_OR_RETURN(bool left, fs.Exists(it.backup, platform::Follow::kNoLinks));
    if (left) return false;
  }
  const std::string player_data_backup = PlayerDataBackup(t);
  for (std::string_view name : playerDataFiles) {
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

}  // namespace

Status clean(const options& opts, platform::Env& env) {
  platform::FileSystem& fs = *env.fs;
  GLV_ASSIGN_OR_RETURN(bool journaled, fs.Exists(platform::JoinPath(opts.work, kTransactionFile),
                                                 platform::Follow::kLinks));
  if (!journaled) return OkStatus();
  GLV_ASSIGN_OR_RETURN(transaction t, loadTransaction(fs, opts));
  if (t.items.empty()) return OkStatus();
  const std::string staging = platform::DirName(t.items.front().backup);
  if (!IsStagingDirectory(t, staging)) return OkStatus();

  if (t.phase == kPhaseComplete) return fs.RemoveAll(staging);
  if (t.phase != kPhaseRecovered) return OkStatus();
  GLV_ASSIGN_OR_RETURN(bool duplicates_only, HoldsOnlyDuplicates(fs, t));
  if (duplicates_only) return fs.RemoveAll(staging);
  return fs.RemoveAll(platform::JoinPath(staging, kNewDirectory));
}

}  // namespace glv::install
