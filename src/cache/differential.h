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

// The outcome of a differential download.
enum class Differential {
  kDone,      // `package.zip` is the verified package
  kFallBack,  // take the full download: no usable index, a server that does not serve ranges
              // as asked, a chunk served wrong twice, or too little to reuse
};

// Builds the package `pkg` (which names an index) in `package.zip.part` and renames it onto
// `package.zip`, keeping the progress record (`kProgressFile`) up to date meanwhile and leaving
// it with the final figures. Errors of the file system, and of the transport during a range (a
// time limit, a lost connection), end the command: the part file and the record stay, and the
// next run goes on from the part file's chunks that still hash to the index.
Result<Differential> DifferentialDownload(const options& opts, platform::Env& env,
                                          const records::Package& pkg);

}  // namespace glv::cache
