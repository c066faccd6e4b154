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

namespace glv::install {

struct item {
  std::string target;
  std::string source;
  std::string backup;
  bool existed = false;
  bool installed = false;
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

// The journal's compact JSON form (members in declaration order).
std::string TransactionJson(const transaction& t);
// Reads a journal with the updater's JSON reading rules.
Result<transaction> ParseTransaction(std::string_view json);

// Writes `t` to `transaction.json` in the workspace through atomicWrite.
Status saveTransaction(platform::FileSystem& fs, const options& opts, const transaction& t);
// Reads and decodes `transaction.json` in the workspace.
Result<transaction> loadTransaction(platform::FileSystem& fs, const options& opts);

}  // namespace glv::install
