// The check a publisher runs on a Windows package before signing it: would players'
// updaters extract and prepare it, and which of its entries would they never install? It
// applies extract's own rules and the reader's own content checks, and looks for the game
// files that prepare needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::package {

// The message for a game file that the package lacks at its root.
inline constexpr std::string_view kMissingGameFile = "missing from the package's root";

// Why an entry that the updater extracts is never installed.
inline constexpr std::string_view kNotAGameFile =
    "never installed: install replaces only Glenvarrow.exe, Glenvarrow.pck and "
    "GlenvarrowUpdater.exe";
inline constexpr std::string_view kNotAtTheRoot =
    "never installed: game files are installed from the package's root only";
// Followed by the game file's name in double quotes.
inline constexpr std::string_view kMisspeltGameFile = "never installed: the game file is spelt ";

// Where players installed the game is not known to the check. Names are judged as if the
// staging directory's path took this many UTF-16 units: an install directory as long as the
// classic MAX_PATH (260), which installers and most programs keep to, and the staging
// directory's own "\.glenvarrow-update-<digits>\new".
inline constexpr size_t kAssumedStagingUnits = 300;

struct Finding {
  std::string name;     // the entry's stored name, or the missing game file's name
  std::string message;  // what the updater would say, kMissingGameFile, or why not installed
};

struct PackageCheck {
  // Entries that the updater refuses, in central directory order, then the missing game
  // files; empty when the updater accepts the package.
  std::vector<Finding> refusals;
  // Entries that pass but are never installed, in central directory order.
  std::vector<Finding> not_installed;
};

// Judges every entry of the zip file `path` with extract's rules (EntryRules, with room for
// a staging directory of kAssumedStagingUnits), reads every file entry that passes to its
// end, as extract does, so that the reader's length and CRC-32 checks run, and then looks for
// each game file (kGameFiles) as a file entry at the root under its exact name. Every entry
// that passes and is not one of those game files is listed as never installed. Fails only
// when the archive cannot be opened or its directory read, with the reader's error.
[[nodiscard]] Result<PackageCheck> CheckPackage(platform::FileSystem& fs, const std::string& path);

// Findings as text, one line each: `prefix`, the name quoted with escapes, ": ", the message.
std::string FormatFindings(const std::vector<Finding>& findings, std::string_view prefix = "");

}  // namespace glv::package
