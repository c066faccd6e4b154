// The check a publisher runs on a Windows package before signing it: would players'
// updaters extract and prepare it? It applies extract's own rules and the reader's own
// content checks, and looks for the game files that prepare needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::install {

// The message for a game file that the package lacks at its root.
inline constexpr std::string_view kMissingGameFile = "missing from the package's root";
// For entries that extract refuses with the file system's own error, which differs from one
// system to the next: a file where an earlier entry made a file or a directory of the same
// name (Windows ignores letter case), and an entry below an earlier file entry.
inline constexpr std::string_view kSameName = "an earlier entry has the same name";
inline constexpr std::string_view kFileInTheWay =
    "an earlier entry is a file where this entry needs a directory";

struct Refusal {
  std::string name;     // the entry's stored name, or the missing game file's name
  std::string message;  // what the updater would say, or kMissingGameFile
};

// Judges every entry of the zip file `path` with extract's rules (EntryRules), then against
// the names of the entries before it (kSameName, kFileInTheWay), reads every file entry that
// passes to its end, as extract does, so that the reader's length and CRC-32 checks run, and
// then looks for each game file (kGameFiles) as a file entry at the
// root under its exact name. Returns every refusal, entries in central directory order and
// then the missing game files; an empty list means the updater accepts the package. Fails
// only when the archive cannot be opened or its directory read, with the reader's error.
[[nodiscard]] Result<std::vector<Refusal>> CheckPackage(platform::FileSystem& fs,
                                                        const std::string& path);

// The refusals as text, one line each: the name quoted with escapes, ": ", the message.
std::string FormatRefusals(const std::vector<Refusal>& refusals);

}  // namespace glv::install
