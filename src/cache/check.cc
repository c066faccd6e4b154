// The `check` command.
#include "cache/check.h"

#include <string>
#include <utility>

#include "base/workspace.h"
#include "cache/package.h"
#include "platform/atomic_write.h"
#include "platform/path.h"
#include "release/fetch.h"

namespace glv::cache {

Result<CheckOutcome> check(const options& opts, platform::Env& env) {
  GLV_ASSIGN_OR_RETURN(release::Fetched fetched,
                       release::FetchWith(*env.http, opts.url, release::kFetchTimeLimit));
  // Stored before the package is looked at: if it cannot be stored, the package stays as is.
  // Not flushed: download and prepare verify it again, so a copy that a power cut damaged
  // fails there with the verification's error, and the game's next check fetches it anew.
  GLV_TRY(platform::atomicWriteCache(*env.fs, platform::JoinPath(opts.work, kReleaseFile),
                                     fetched.bytes));

  const std::string package_path = platform::JoinPath(opts.work, kPackageFile);
  CheckOutcome outcome;
  outcome.cached = verifyFile(*env.fs, package_path, fetched.release.Packages.at("windows")).ok();
  // A package that does not match the release just fetched is of no further use.
  if (!outcome.cached) env.fs->Remove(package_path).Ignore();
  outcome.release = std::move(fetched.release);
  return outcome;
}

}  // namespace glv::cache
