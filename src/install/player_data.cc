// Backing up and restoring the player's files. A copy that is not there proves nothing by
// itself (a cleaner or a scanner may have taken it): only the record written with the copies
// lets rollback delete a file of the player's.
#include "install/player_data.h"

#include <array>
#include <memory>
#include <optional>

#include "base/json.h"
#include "install/copy_file.h"
#include "platform/path.h"
#include "records/transaction.h"

namespace glv::install {
namespace {

using Existed = std::array<bool, records::playerDataFiles.size()>;

std::string RecordJson(const Existed& existed) {
  json::Writer w;
  w.BeginObject();
  for (size_t k = 0; k < records::playerDataFiles.size(); ++k) {
    w.Key(records::playerDataFiles[k]).Bool(existed[k]);
  }
  w.EndObject();
  return w.Take();
}

// The record as written, or nothing when it is missing, unreadable, or not exactly an object
// that says true or false for every name: a damaged record is no proof of anything.
std::optional<Existed> ReadRecord(platform::FileSystem& fs, const std::string& backup_dir) {
  Result<std::string> text =
      platform::ReadWholeFile(fs, platform::JoinPath(backup_dir, kPlayerDataRecord));
  if (!text.ok()) return std::nullopt;
  Result<json::Value> record = json::Parse(*text);
  if (!record.ok() || record->type != json::Value::Type::kObject) return std::nullopt;
  Existed existed;
  for (size_t k = 0; k < records::playerDataFiles.size(); ++k) {
    // File names are keys, not field names: matched exactly, and each must appear once.
    int seen = 0;
    for (const json::Member& member : record->members) {
      if (member.name != records::playerDataFiles[k]) continue;
      if (member.value.type != json::Value::Type::kBool) return std::nullopt;
      existed[k] = member.value.boolean;
      ++seen;
    }
    if (seen != 1) return std::nullopt;
  }
  return existed;
}

Status WriteRecord(platform::FileSystem& fs, const std::string& path, const Existed& existed) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::WriteFile> out,
                       fs.OpenWrite(path, platform::CreateMode::kExclusive, 0600));
  const std::string text = RecordJson(existed);
  Status written = out->Write(text.data(), text.size());
  if (written.ok()) written = out->Sync();
  Status closed = out->Close();
  GLV_TRY(written);
  return closed;
}

}  // namespace

Status BackUpPlayerData(platform::FileSystem& fs, const std::string& data_dir,
                        const std::string& backup_dir) {
  // One level and never an existing directory: stale copies from an earlier attempt must
  // not be taken for the player's data.
  GLV_TRY(fs.MakeDir(backup_dir, 0700));
  Existed existed{};
  for (size_t k = 0; k < records::playerDataFiles.size(); ++k) {
    const std::string live = platform::JoinPath(data_dir, records::playerDataFiles[k]);
    GLV_ASSIGN_OR_RETURN(existed[k], fs.Exists(live, platform::Follow::kLinks));
    if (!existed[k]) continue;
    GLV_TRY(copyFile(fs, live, platform::JoinPath(backup_dir, records::playerDataFiles[k]), 0600));
  }
  // Written last, so that a record is only there when every copy it vouches for is, and
  // written new, never through something planted at its name. The names of the copies and of
  // the record, and of the directory itself, reach the disk before the journal that relies
  // on them says "installing".
  GLV_TRY(WriteRecord(fs, platform::JoinPath(backup_dir, kPlayerDataRecord), existed));
  GLV_TRY(fs.SyncDirectory(backup_dir));
  return fs.SyncDirectory(platform::DirName(backup_dir));
}

void RestorePlayerData(platform::FileSystem& fs, const std::string& data_dir,
                       const std::string& backup_dir, std::vector<std::string>& problems) {
  const std::optional<Existed> record = ReadRecord(fs, backup_dir);
  for (size_t k = 0; k < records::playerDataFiles.size(); ++k) {
    const std::string copy = platform::JoinPath(backup_dir, records::playerDataFiles[k]);
    const std::string live = platform::JoinPath(data_dir, records::playerDataFiles[k]);
    Result<bool> copied = fs.Exists(copy, platform::Follow::kNoLinks);
    if (!copied.ok()) continue;
    if (*copied) {
      if (Status restored = copyFile(fs, copy, live, 0600); !restored.ok()) {
        problems.push_back(restored.error().message());
      }
    } else if (record && !(*record)[k]) {
      // The player had no such file before the install: this one is the new game's.
      fs.Remove(live).Ignore();
    } else {
      // The copy has gone since the install took it, or nothing says whether it was ever
      // taken: the player's file as it is now is the only one left.
      problems.push_back(std::string(kMissingBackup) + live);
    }
  }
}

}  // namespace glv::install
