// The differential download of a package whose release names a chunk index: the chunks that
// the player has already (in the installed game, an earlier package, an earlier part file) are
// copied, the rest fetched as byte ranges of the package's URL, every chunk verified before it
// is written, and the whole file checked against the signed size and digest before it becomes
// `package.zip`.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/options.h"
#include "platform/env.h"
#include "records/release.h"

namespace glv::cache {

// Written beside the part file while a differential download runs, and after one that
// stopped: the figures of its progress, for the game's progress bar. Nothing reads it as
// proof: the next run trusts only the part file's chunks that hash to the index.
inline constexpr std::string_view kProgressFile = "package.zip.progress";

// The outcome of a differential download.
enum class Differential {
  kDone,      // `package.zip` is the verified package
  kFallBack,  // take the full download: no usable index, a server that does not serve ranges
              // as asked, a chunk served wrong twice, or too little to reuse
};

// Builds the package `pkg` (which names an index) in `package.zip.part` and renames it onto
// `package.zip`. Errors of the file system, and of the transport during a range (a time limit,
// a lost connection), end the command: the part file and `kProgressFile` stay for the next run
// to go on from.
Result<Differential> DifferentialDownload(const options& opts, platform::Env& env,
                                          const records::Package& pkg);

}  // namespace glv::cache
