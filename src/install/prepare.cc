// The `prepare` command.
#include "install/prepare.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/workspace.h"
#include "cache/package.h"
#include "install/copy_file.h"
#include "install/source_flusher.h"
#include "install/staged_file.h"
#include "package/extract.h"
#include "platform/atomic_write.h"
#include "platform/path.h"
#include "records/transaction.h"

namespace glv::install {
namespace {

constexpr std::string_view kNotTheGame = "run the installed Glenvarrow game to update";
constexpr std::string_view kInstallInterrupted = "an interrupted install must be recovered first";
constexpr std::string_view kCannotStage =
    "cannot replace this installation; extract the verified package manually: ";
constexpr uint32_t kStagingPermission = 0700;
constexpr uint32_t kRunnerPermission = 0700;

// Removes the staging directory on every way out of prepare except success.
class StagingCleanup {
 public:
  StagingCleanup(platform::FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;
  ~StagingCleanup() {
    if (!success_) fs_.RemoveAll(path_).Ignore();
  }
  void MarkSuccess() { success_ = true; }

 private:
  platform::FileSystem& fs_;
  std::string path_;
  bool success_ = false;
};

// An install that died in the middle of the swap has its journal, its backups and the
// player's data copies in its own staging directory: a new plan would write over the only
// journal that names them.
Status RefuseInterruptedInstall(platform::FileSystem& fs, const options& opts) {
  const std::string journal = platform::JoinPath(opts.work, kTransactionFile);
  GLV_ASSIGN_OR_RETURN(bool journaled, fs.Exists(journal, platform::Follow::kLinks));
  if (!journaled) return OkStatus();
  // A journal that does not read cannot be acted on by any run; a new plan replaces it.
  Result<records::transaction> earlier = records::loadTransaction(fs, opts);
  if (earlier.ok() && earlier->phase == records::kPhaseInstalling) {
    return Error(std::string(kInstallInterrupted));
  }
  return OkStatus();
}

}  // namespace

Result<Prepared> prepare(const options& opts, platform::Env& env) {
  platform::FileSystem& fs = *env.fs;
  GLV_TRY(RefuseInterruptedInstall(fs, opts));
  GLV_ASSIGN_OR_RETURN(records::Release verified, cache::cachedRelease(opts, fs));
  GLV_TRY(cache::CheckExpectedRelease(opts, verified));
  const records::Package& package = cache::WindowsPackage(verified);
  // The package stays open from its check to its extraction: whatever may write the workspace
  // in between can swap the name, never the bytes that are checked. It is read once: hashed
  // as extract reads it. So the checks come in another order than the failures rank, and the
  // package's verdict, which ranks before every later step, is waited for before any later
  // failure is reported; its size, which costs nothing, is checked first.
  const std::string package_path = platform::JoinPath(opts.work, kPackageFile);
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> package_file, fs.OpenRead(package_path));
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<cache::CheckedPackage> checked,
                       cache::CheckedPackage::Start(std::move(package_file), package));
  auto after_the_package = [&checked](const Error& failure) -> Status {
    GLV_TRY(checked->Verdict());
    return failure;
  };

  Result<std::string> resolved = records::ResolveExecutable(fs, opts.executable);
  if (!resolved.ok()) return after_the_package(resolved.error());
  const std::string executable = std::move(resolved).value();
  // Names are compared by Unicode simple case folding. The only non-ASCII characters that
  // fold onto ASCII letters are the Kelvin sign (k) and the long s (s), neither of which the
  // game's name contains, so ASCII folding of every byte is exact for it.
  if (!EqualsIgnoringAsciiCase(platform::BaseName(executable), records::kGameExecutable)) {
    return after_the_package(Error(std::string(kNotTheGame)));
  }
  const std::string install_dir = platform::DirName(executable);

  Result<std::string> made =
      fs.MakeTempDir(install_dir, std::string(records::kStagingPrefix), kStagingPermission);
  if (!made.ok()) {
    return after_the_package(
        Error(std::string(kCannotStage) + made.error().message(), made.error()));
  }
  const std::string staging = std::move(made).value();
  StagingCleanup cleanup(fs, staging);

  // Until the verdict, the extracted files are only written: none is opened again, looked up
  // or run, and nothing outside the staging directory is touched. The sources are hashed as
  // they are written, and flushed and closed behind extraction (see below for why). A source's close is part of its extraction,
  // and extract stops at its first failure, so a close error ranks before extract's own,
  // which can only be a later entry's; a flush error waits for its turn below.
  records::transaction plan;
  plan.items = records::PlanItems(install_dir, staging);
  std::vector<std::string> sources;
  for (const records::item& it : plan.items) sources.push_back(it.source);
  SourceFlusher flusher(std::move(sources));
  const Status extracted = package::extract(
      fs, checked->Reader(), package_path, platform::JoinPath(staging, records::kNewDirectory),
      package::FileHooks{
          .opened = [&flusher](const std::string& path,
                               std::unique_ptr<platform::WriteFile>& file) {
            flusher.Opened(path, file);
          },
          .written = [&flusher](const std::string& path,
                                std::unique_ptr<platform::WriteFile>& file) {
            flusher.Written(path, file);
          }});
  GLV_TRY(checked->Verdict());
  GLV_TRY(flusher.Closed());
  GLV_TRY(extracted);

  // The host that asked for this release learns from here, once the journal names this
  // staging directory, that the plan is its release's and not another copy's of the game.
  if (!opts.release.empty()) {
    records::ReleaseNote staged = cache::NoteOf(verified);
    staged.staging = staging;
    GLV_TRY(platform::atomicWrite(fs, platform::JoinPath(staging, records::kStagedReleaseFile),
                                  records::ReleaseNoteJson(staged)));
  }

  for (records::item& it : plan.items) {
    // Resolving follows every link and fails, with the platform's own error, when the
    // package did not hold the file.
    GLV_TRY(fs.Resolve(it.source).status());
    GLV_ASSIGN_OR_RETURN(it.existed, fs.Exists(it.target, platform::Follow::kNoLinks));
    // What rollback later needs before it removes or replaces a game file: proof that the
    // file there is this update's. The digest is of the file as extracted: of the bytes as
    // they were written into it, through the one handle that made it in the fresh staging
    // directory, or, for a source the flusher did not take, of the file read back at once,
    // before anything else can have been written there.
    if (std::optional<std::string> written = flusher.Sha256(it.source)) {
      it.sha256 = std::move(*written);
    } else {
      GLV_ASSIGN_OR_RETURN(it.sha256, FileSha256(fs, it.source));
    }
  }

  // What the journal relies on must be on stable storage before the journal is: once it says
  // "prepared", install may move the sources into the game, and after a power cut a source
  // that is empty or zeros, or whose name was lost, would be installed as the game, or fail
  // an install that has begun. So the three sources are flushed, and the names that lead to
  // them: each in new, new in the staging directory, the staging directory in the install
  // directory. The journal's own durable rename then comes after all of this. The package's
  // other files are never installed, and are left to the system's usual writing: flushing
  // each of them would cost a disk round trip per file for nothing. A source that the flusher
  // did not take (an entry that names it in other letter case, on a file system that does not
  // tell case apart) is flushed here.
  for (const records::item& it : plan.items) {
    const std::optional<Status> flushed = flusher.Flushed(it.source);
    GLV_TRY(flushed ? *flushed : fs.SyncFile(it.source));
  }
  for (const std::string& dir :
       {platform::JoinPath(staging, records::kNewDirectory), staging, install_dir}) {
    GLV_TRY(fs.SyncDirectory(dir));
  }

  GLV_ASSIGN_OR_RETURN(std::string self, fs.ExecutablePath());
  // runner.exe is the updater's own file: a link planted there is replaced, not followed.
  // copyFile flushes it, since a later start of the game runs it to recover or clean up; its
  // name becomes durable with the journal's, in the same workspace directory.
  GLV_TRY(copyFile(fs, self, platform::JoinPath(opts.work, kRunnerFile), kRunnerPermission,
                   platform::CreateMode::kReplace));

  plan.data = platform::DirName(opts.work);
  plan.executable = executable;
  plan.phase = std::string(records::kPhasePrepared);
  GLV_TRY(records::saveTransaction(fs, opts, plan));

  fs.Remove(platform::JoinPath(opts.work, kHealthyFile)).Ignore();
  fs.Remove(platform::JoinPath(opts.work, kErrorFile)).Ignore();
  cleanup.MarkSuccess();
  return Prepared{.release = std::move(verified), .staging = staging};
}

}  // namespace glv::install
