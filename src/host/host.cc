// The game's side of an update: each step of the updater run to its result document, and
// the hand-overs at install and at the game's start.
#include "host/host.h"

#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "base/workspace.h"
#include "platform/atomic_write.h"
#include "platform/path.h"
#include "records/download_progress.h"
#include "records/rollback_record.h"
#include "records/transaction.h"

namespace glv::host {

struct Host::Paths {
  std::string work;
  std::string game;
  std::string updater;
  std::string runner;
  std::string In(std::string_view name) const { return platform::JoinPath(work, name); }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWorkspacePermission = 0700;
constexpr std::string_view kUpdaterName = "GlenvarrowUpdater.exe";
constexpr std::string_view kWindows = "windows";

// Where a run of `command` leaves its result document: a file of ours in the workspace, one
// per command, so that an install still finishing never overwrites what a later run reads.
std::string ResultFile(const std::string& work, const std::string& command) {
  return platform::JoinPath(work, "host-" + command + ".json");
}

Status RemoveIfPresent(platform::FileSystem& fs, const std::string& path) {
  GLV_ASSIGN_OR_RETURN(bool present, fs.Exists(path, platform::Follow::kNoLinks));
  if (!present) return OkStatus();
  return fs.Remove(path);
}

bool Present(platform::FileSystem& fs, const std::string& path) {
  Result<bool> present = fs.Exists(path, platform::Follow::kNoLinks);
  return present.ok() && *present;
}

// Whether `file` holds the same bytes as the file at `path`; false when either cannot be read.
bool SameBytes(platform::FileSystem& fs, platform::ReadFile& file, const std::string& path) {
  Result<std::unique_ptr<platform::ReadFile>> other = fs.OpenRead(path);
  if (!other.ok()) return false;
  Result<bool> same = platform::SameContent(file, **other);
  return same.ok() && *same;
}

// The updater's answer as the game sees it: a busy workspace is no failure of the update.
Error Failure(const std::string& message) {
  if (message == kWorkspaceBusy) return Error(std::string(kTryLater));
  return Error(message);
}

// Ends a run that took too long or was cancelled, and reaps it.
void Stop(platform::Process& run) {
  run.Kill().Ignore();
  run.Wait().status().Ignore();
}

}  // namespace

Result<Answer> ParseAnswer(std::string_view document) {
  GLV_ASSIGN_OR_RETURN(const json::Value doc, json::Parse(document));
  if (doc.type != json::Value::Type::kObject) return Error("result document is not an object");
  Answer answer;
  for (const auto& [name, value] : doc.members) {
    if (json::NameMatches(name, "ok")) {
      GLV_TRY(json::ReadBool(value, &answer.ok));
    } else if (json::NameMatches(name, "error")) {
      GLV_TRY(json::ReadString(value, &answer.error));
    } else if (json::NameMatches(name, "cached")) {
      GLV_TRY(json::ReadBool(value, &answer.cached));
    } else if (json::NameMatches(name, "recovery")) {
      GLV_TRY(json::ReadString(value, &answer.recovery));
    } else if (json::NameMatches(name, "release") && value.type != json::Value::Type::kNull) {
      GLV_ASSIGN_OR_RETURN(answer.release, records::ReadRelease(value));
    }
  }
  return answer;
}

Status CheckSettings(const Settings& settings) {
  if (settings.work.empty()) return Error(std::string(kEmptyWork));
  return OkStatus();
}

std::string InstallDirNotWritable(std::string_view dir, std::string_view cause) {
  return "the game folder " + std::string(dir) +
         " does not accept new files, so no update can be installed there (" + std::string(cause) +
         "); give this user write access to it (or allow the game through Controlled folder "
         "access), or reinstall the game in a folder of the user's own";
}

Host::Host(Settings settings, platform::FileSystem& fs, platform::Processes& processes)
    : settings_(std::move(settings)), fs_(fs), processes_(processes) {}

Result<Host::Paths> Host::Locate() {
  GLV_TRY(CheckSettings(settings_));
  Paths paths;
  GLV_ASSIGN_OR_RETURN(paths.work, fs_.Absolute(settings_.work));
  if (settings_.game.empty()) {
    GLV_ASSIGN_OR_RETURN(paths.game, fs_.ExecutablePath());
  } else {
    GLV_ASSIGN_OR_RETURN(paths.game, fs_.Absolute(settings_.game));
  }
  if (settings_.updater.empty()) {
    paths.updater = platform::JoinPath(platform::DirName(paths.game), kUpdaterName);
  } else {
    GLV_ASSIGN_OR_RETURN(paths.updater, fs_.Absolute(settings_.updater));
  }
  paths.runner = paths.In(kRunnerFile);
  // The updater creates the workspace itself, but the directory of a result file must exist
  // before the run.
  GLV_TRY(fs_.MakeDirAll(paths.work, kWorkspacePermission));
  return paths;
}

// Runs one command of the updater to its end and reads its result document. `tick` is
// called at every poll while the run is alive; when it returns false the run is killed and
// the download counts as cancelled.
Result<Answer> Host::RunToEnd(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit, const std::function<bool()>& tick,
                              const std::string& stale) {
  const std::string& command = args[0];
  GLV_ASSIGN_OR_RETURN(Paths paths, Locate());
  const std::string result = ResultFile(paths.work, command);
  {
    // check runs beside the others and takes no lock; every other command is refused while
    // another run holds the workspace, and so are the host's removals before it.
    std::unique_ptr<platform::FileLock> claim;
    if (command != "check") {
      GLV_ASSIGN_OR_RETURN(claim, Claim(paths));
    }
    GLV_TRY(RemoveIfPresent(fs_, result));
    if (!stale.empty()) GLV_TRY(RemoveIfPresent(fs_, stale));
  }
  std::vector<std::string> full = args;
  full.insert(full.end(), {"-result", result});
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::Process> run, processes_.Start(program, full));

  const Clock::time_point deadline = Clock::now() + limit;
  while (processes_.processAlive(run->Id())) {
    if (tick && !tick()) {
      Stop(*run);
      return Error(std::string(kDownloadCancelled));
    }
    if (Clock::now() > deadline) {
      Stop(*run);
      return Error("updater " + command + " did not finish in time");
    }
    std::this_thread::sleep_for(settings_.limits.poll);
  }
  Result<uint32_t> exit = run->Wait();

  Result<std::string> document = platform::ReadWholeFile(fs_, result);
  if (!document.ok()) {
    return Error("updater " + command + " ended without a result (" +
                 (exit.ok() ? "exit status " + std::to_string(*exit) : exit.error().message()) +
                 ")");
  }
  GLV_ASSIGN_OR_RETURN(Answer answer, ParseAnswer(*document));
  if (!answer.ok) {
    return Failure(answer.error.empty() ? "updater " + command + " failed" : answer.error);
  }
  return answer;
}

// Looks whether an updater run holds the workspace now; a lock that is free is let go at once.
// Asked before anything that a running updater relies on is touched (the ready marker above
// all), so that a second copy of the game never disturbs the first one's update.
Result<bool> Host::Busy(const Paths& paths) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::FileLock> lock,
                       platform::TryLockFile(paths.In(kLockFile)));
  return lock == nullptr;
}

// The workspace's lock, taken while the host removes what a run of its own will write (a stale
// ready marker, result document or part file): while another run holds it, those may be that
// run's, and nothing is touched (kTryLater). Let go before the run starts, which takes it.
Result<std::unique_ptr<platform::FileLock>> Host::Claim(const Paths& paths) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::FileLock> lock,
                       platform::TryLockFile(paths.In(kLockFile)));
  if (lock == nullptr) return Error(std::string(kTryLater));
  return lock;
}

// The journal that install acts on must be the one that this host's prepare wrote: of this
// game, in phase "prepared", naming the staging directory that prepare reported.
Status Host::CheckPreparedJournal(const Paths& paths) {
  GLV_ASSIGN_OR_RETURN(std::string journal,
                       platform::ReadWholeFile(fs_, paths.In(kTransactionFile)));
  GLV_ASSIGN_OR_RETURN(records::transaction t, records::ParseTransaction(journal));
  GLV_TRY(CheckOwnJournal(paths, t));
  if (t.phase != records::kPhasePrepared ||
      platform::DirName(t.items.front().backup) != prepared_staging_) {
    return Error(std::string(kReleaseChanged));
  }
  return OkStatus();
}

// The journal is a file in the player's data directory: recover, install and clean are run on
// it only when it is what prepare writes for this workspace and names this very game.
Status Host::CheckOwnJournal(const Paths& paths, const records::transaction& t) {
  GLV_TRY(records::CheckJournal(fs_, options{.work = paths.work}, t));
  return records::CheckJournalGame(fs_, options{.work = paths.work, .executable = paths.game}, t);
}

// runner.exe is a file in the player's data directory, and install and recover run it with
// the game's rights: it is run only as a byte copy of the installed updater, or, after an
// install that died having swapped the updater already, of the previous updater that this
// workspace's journal backed up. prepare leaves exactly such a copy. The bytes compared are
// the very bytes that the start runs: runner.exe is held from its check to its start, so
// nothing renamed onto its name in between is run.
Result<std::unique_ptr<platform::HeldProgram>> Host::HoldRunner(const Paths& paths) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::HeldProgram> runner,
                       processes_.Hold(paths.runner));
  if (SameBytes(fs_, runner->Bytes(), paths.updater)) return runner;
  Result<std::string> journal = platform::ReadWholeFile(fs_, paths.In(kTransactionFile));
  Result<records::transaction> record = journal.ok()
                                            ? records::ParseTransaction(*journal)
                                            : Result<records::transaction>(journal.error());
  // The backup's path is taken only from a journal that names this game's own files.
  if (record.ok() && CheckOwnJournal(paths, *record).ok()) {
    for (size_t k = 0; k < records::kGameFiles.size(); ++k) {
      if (records::kGameFiles[k] == kUpdaterName &&
          SameBytes(fs_, runner->Bytes(), record->items[k].backup)) {
        return runner;
      }
    }
  }
  return Error(std::string(kUntrustedRunner));
}

Startup Host::HandleStartup(const std::vector<std::string>& argv) {
  Startup startup;
  std::optional<std::string> ack;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--update-ack" && i + 1 < argv.size()) ack = argv[++i];
    if (argv[i] == "--update-recovered") startup.recovered = true;
  }
  Result<Paths> located = Locate();
  if (!located.ok()) {
    startup.problem = located.error();
    return startup;
  }
  const Paths& paths = *located;

  if (ack) {
    // The marker is created only where this workspace's install waits for it: a path named
    // on the command line is never written to otherwise.
    const std::string expected = paths.In(kHealthyFile);
    Result<std::string> named = fs_.Absolute(*ack);
    if (named.ok() && *named == expected) {
      ack_path_ = expected;
      startup.confirm_pending = true;
    } else {
      startup.problem = Error("--update-ack names another file than " + expected);
    }
    // An install is alive and waiting for this game: nothing else to do at this start.
    return startup;
  }

  if (startup.recovered) {
    // The updater that rolled back starts the game first, then writes error.txt and ends; it
    // holds the workspace until it has ended.
    const std::string error_file = paths.In(kErrorFile);
    const Clock::time_point deadline = Clock::now() + settings_.limits.recovered_message;
    while (!Present(fs_, error_file) && Clock::now() < deadline) {
      std::this_thread::sleep_for(settings_.limits.poll);
    }
    Result<std::string> message = platform::ReadWholeFile(fs_, error_file);
    if (message.ok()) startup.recovered_message = *message;
    for (Result<bool> busy = Busy(paths); busy.ok() && *busy && Clock::now() < deadline;
         busy = Busy(paths)) {
      std::this_thread::sleep_for(settings_.limits.poll);
    }
  }

  const std::string journal_file = paths.In(kTransactionFile);
  if (!Present(fs_, journal_file)) return startup;
  Result<std::string> journal = platform::ReadWholeFile(fs_, journal_file);
  Result<records::transaction> record = journal.ok()
                                            ? records::ParseTransaction(*journal)
                                            : Result<records::transaction>(journal.error());
  if (!record.ok()) {
    startup.problem = record.error();
    return startup;
  }
  const bool installing = record->phase == records::kPhaseInstalling;
  if (!installing && record->phase != records::kPhaseComplete &&
      record->phase != records::kPhaseRecovered) {
    return startup;
  }
  // While another run holds the workspace (a second copy of the game during an install, a
  // download in progress), nothing is started and nothing of the workspace is touched.
  Result<bool> busy = Busy(paths);
  if (!busy.ok() || *busy) {
    startup.problem = busy.ok() ? Error(std::string(kTryLater)) : busy.error();
    return startup;
  }
  if (Status ours = CheckOwnJournal(paths, *record); !ours.ok()) {
    startup.problem = ours.error();
    return startup;
  }
  if (installing && Present(fs_, platform::JoinPath(platform::DirName(record->items.front().backup),
                                                    records::kRolledBack))) {
    // A rollback of this install ran and could not record its end (a full disk): the game
    // runs on the restored files already, so it is not asked to exit again. The installed
    // updater only records the end, given no game process to hand over with; an updater
    // that does not know that step answers without one, "missing game process", and moves
    // nothing either.
    startup.ran = "recover";
    startup.recovered = true;
    Result<std::string> message = platform::ReadWholeFile(fs_, paths.In(kErrorFile));
    if (message.ok()) startup.recovered_message = *message;
    Result<Answer> recorded =
        RunToEnd(paths.updater, {"recover", "-work", paths.work, "-executable", paths.game},
                 settings_.limits.recover, nullptr);
    if (!recorded.ok()) {
      startup.problem = IsTryLater(recorded.error())
                            ? recorded.error()
                            : Error(std::string(kUpdateNeedsHelp) + recorded.error().message());
    }
  } else if (installing) {
    startup.ran = "recover";
    Status recovered = RunRecover(paths, startup);
    if (!recovered.ok()) startup.problem = recovered.error();
  } else {
    // The installed updater itself: clean moves no game file, and unlike runner.exe it is
    // not a file in the player's data directory.
    startup.ran = "clean";
    Result<Answer> cleaned =
        RunToEnd(paths.updater, {"clean", "-work", paths.work, "-executable", paths.game},
                 settings_.limits.clean, nullptr);
    if (!cleaned.ok()) startup.problem = cleaned.error();
  }
  return startup;
}

// recover does the install's hand-over when it has something to do: it writes the ready
// marker and waits for this game to exit. With nothing to do it answers at once.
Status Host::RunRecover(const Paths& paths, Startup& startup) {
  const std::string ready = paths.In(kReadyFile);
  const std::string result = ResultFile(paths.work, "recover");
  {
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::FileLock> claim, Claim(paths));
    GLV_TRY(RemoveIfPresent(fs_, ready));
    GLV_TRY(RemoveIfPresent(fs_, result));
  }
  // Held until this call returns, as in BeginInstall.
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::HeldProgram> runner, HoldRunner(paths));
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::Process> run,
                       runner->Start({"recover", "-work", paths.work, "-parent",
                                      std::to_string(platform::CurrentProcessId()), "-executable",
                                      paths.game, "-result", result}));
  const Clock::time_point deadline = Clock::now() + settings_.limits.recover;
  for (;;) {
    if (Present(fs_, ready)) {
      startup.exit_now = true;
      return OkStatus();
    }
    if (!processes_.processAlive(run->Id())) break;
    if (Clock::now() > deadline) {
      Stop(*run);
      return Error("updater recover did not finish in time");
    }
    std::this_thread::sleep_for(settings_.limits.poll);
  }
  run->Wait().status().Ignore();
  if (Present(fs_, ready)) {
    startup.exit_now = true;
    return OkStatus();
  }
  GLV_ASSIGN_OR_RETURN(std::string document, platform::ReadWholeFile(fs_, result));
  GLV_ASSIGN_OR_RETURN(Answer answer, ParseAnswer(document));
  if (!answer.ok) return Failure(answer.error);
  return OkStatus();
}

Status Host::ConfirmStarted() {
  if (ack_path_.empty()) return OkStatus();
  return platform::atomicWrite(fs_, ack_path_, "healthy");
}

Result<CheckResult> Host::Check(const std::string& url) {
  checked_.reset();
  prepared_staging_.clear();
  cancel_download_ = false;
  GLV_ASSIGN_OR_RETURN(Paths paths, Locate());
  GLV_ASSIGN_OR_RETURN(Answer answer,
                       RunToEnd(paths.updater, {"check", "-work", paths.work, "-url", url},
                                settings_.limits.check, nullptr));
  if (!answer.release) return Error("updater check answered without a release");
  CheckResult checked{
      .release = std::move(*answer.release), .newer = false, .cached = answer.cached};
  checked.newer = checked.release.Sequence > settings_.sequence;
  ApplyHold(paths, checked);
  checked_ = checked;
  return checked;
}

Status Host::RetryHeld() {
  if (!checked_ || !checked_->held) return Error(std::string(kNothingHeld));
  checked_->newer = true;
  return OkStatus();
}

namespace {

// The text of the progress record, or nothing while there is none, or while it cannot be read
// (the updater replacing it on Windows).
std::optional<std::string> RecordText(platform::FileSystem& fs, const std::string& path) {
  Result<std::string> text = platform::ReadWholeFile(fs, path);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

Status Host::Download(const Progress& progress) {
  download_cached_ = false;
  if (!checked_ || !checked_->newer) return Error(std::string(kNoNewerRelease));
  GLV_ASSIGN_OR_RETURN(Paths paths, Locate());
  GLV_TRY(CheckInstallDirWritable(paths));
  const auto windows = checked_->release.Packages.find(std::string(kWindows));
  const int64_t total = windows == checked_->release.Packages.end() ? 0 : windows->second.Size;
  const std::string part = paths.In(kPackagePartFile);
  const std::string record = paths.In(kProgressFile);
  reused_ = 0;
  // A differential download (the release names an index, which check does not report) keeps
  // a progress record; a whole one does not. A record left by an earlier run means that its
  // part file is where this run goes on from, so it stays, and the record's old text is
  // ignored until this run writes its own. Without one, a part file left by an earlier run
  // would show its old size until this run truncates it, so it goes.
  std::optional<std::string> stale = RecordText(fs_, record);
  enum class Watch { kNothingYet, kPartFile, kRecord };
  Watch watch = stale ? Watch::kNothingYet : Watch::kPartFile;
  // Each figure is reported once: the part file's size stays put between polls while the
  // download stalls, and reaches the total before the run ends.
  std::pair<int64_t, int64_t> reported{-1, total};
  auto report = [&](int64_t done, int64_t of) {
    if (!progress || std::pair(done, of) == reported) return true;
    reported = {done, of};
    return progress(done, of);
  };
  // The record as this run has written it, or nothing.
  auto fresh = [&]() -> std::optional<records::DownloadProgress> {
    std::optional<std::string> text = RecordText(fs_, record);
    if (!text || text == stale) return std::nullopt;
    stale.reset();
    Result<records::DownloadProgress> read = records::ParseDownloadProgress(*text);
    if (!read.ok()) return std::nullopt;
    return *read;
  };
  auto tick = [&]() -> bool {
    if (cancel_download_) return false;
    if (!progress) return true;
    if (std::optional<records::DownloadProgress> p = fresh()) {
      watch = p->whole ? Watch::kPartFile : Watch::kRecord;
      reused_ = p->reused;
      if (!p->whole) return report(p->fetched, p->fetch);
    }
    // Until then, and while the record cannot be read, the last known figures stand.
    if (watch != Watch::kPartFile) return true;
    // Before the part file exists nothing is done yet. The updater may hold the file open in a
    // way that refuses readers for a moment; the last known figure stands then.
    int64_t done = reported.first < 0 ? 0 : reported.first;
    if (Result<std::unique_ptr<platform::ReadFile>> file = fs_.OpenRead(part); file.ok()) {
      if (Result<int64_t> size = (*file)->Size(); size.ok()) done = *size;
    }
    return report(done, total);
  };
  if (cancel_download_.exchange(false)) return Error(std::string(kDownloadCancelled));
  // The package that Check found intact is the offered release's own (check verified it
  // against the signed digest); prepare verifies it again before it stages anything. A
  // download left running by a game that was killed finishes it this way, and the next
  // start fetches nothing a second time.
  if (checked_->cached) {
    download_cached_ = true;
    report(total, total);
    // A record left by a run that stopped speaks of a part file that this package replaces.
    RemoveIfPresent(fs_, record).Ignore();
    return OkStatus();
  }
  Result<Answer> downloaded = RunToEnd(
      paths.updater,
      {"download", "-work", paths.work, "-release", OfferedPin(), "-executable", paths.game},
      settings_.limits.download, tick, stale ? "" : part);
  cancel_download_ = false;
  GLV_TRY(downloaded.status());
  // The record left by a differential download holds its final figures; it has served once
  // they are reported.
  std::optional<records::DownloadProgress> last = fresh();
  if (last && !last->whole) {
    reused_ = last->reused;
    report(last->fetched, last->fetch);
  } else if (watch == Watch::kRecord) {
    report(reported.second, reported.second);
  } else {
    reused_ = 0;
    report(total, total);
  }
  RemoveIfPresent(fs_, record).Ignore();
  return OkStatus();
}

void Host::CancelDownload() { cancel_download_ = true; }

// The release that Check offered, as the notes and -release name it.
ReleaseNote Host::OfferedNote() const {
  const records::Release& release = checked_->release;
  const auto windows = release.Packages.find(std::string(kWindows));
  return {.id = release.ID,
          .sequence = release.Sequence,
          .sha256 = windows == release.Packages.end() ? "" : windows->second.SHA256};
}

std::string Host::OfferedPin() const { return records::ReleasePin(OfferedNote()); }

Status Host::Prepare() {
  if (!checked_ || !checked_->newer) return Error(std::string(kNoNewerRelease));
  GLV_ASSIGN_OR_RETURN(Paths paths, Locate());
  GLV_TRY(RunToEnd(
              paths.updater,
              {"prepare", "-work", paths.work, "-executable", paths.game, "-release", OfferedPin()},
              settings_.limits.prepare, nullptr)
              .status());
  // The run refused any other release; but another copy of the game may have prepared since
  // it ended. The journal must name a plan of this game whose staging directory says that it
  // holds the offered release.
  GLV_ASSIGN_OR_RETURN(std::string journal,
                       platform::ReadWholeFile(fs_, paths.In(kTransactionFile)));
  GLV_ASSIGN_OR_RETURN(records::transaction t, records::ParseTransaction(journal));
  GLV_TRY(CheckOwnJournal(paths, t));
  const std::string staging = platform::DirName(t.items.front().backup);
  Result<std::string> note =
      platform::ReadWholeFile(fs_, platform::JoinPath(staging, records::kStagedReleaseFile));
  Result<records::ReleaseNote> staged =
      note.ok() ? records::ParseReleaseNote(*note) : Result<records::ReleaseNote>(note.error());
  if (t.phase != records::kPhasePrepared || !staged.ok() ||
      !records::SameRelease(OfferedNote(), *staged) || staged->staging != staging) {
    return Error(std::string(kReleaseChanged));
  }
  prepared_staging_ = staging;
  return OkStatus();
}

Status Host::BeginInstall() {
  if (prepared_staging_.empty()) GLV_TRY(Prepare());
  GLV_ASSIGN_OR_RETURN(Paths paths, Locate());
  const std::string ready = paths.In(kReadyFile);
  const std::string result = ResultFile(paths.work, "install");
  {
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::FileLock> claim, Claim(paths));
    GLV_TRY(CheckPreparedJournal(paths));
    GLV_TRY(NoteInstalling(paths));
    // The updater never removes the marker; one left by an earlier install would look like
    // this install's request to exit.
    GLV_TRY(RemoveIfPresent(fs_, ready));
    GLV_TRY(RemoveIfPresent(fs_, result));
  }
  // Held until the run has asked this game to exit, has ended or was ended: nothing can
  // replace runner.exe while the updater starts from it.
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::HeldProgram> runner, HoldRunner(paths));
  GLV_ASSIGN_OR_RETURN(
      std::unique_ptr<platform::Process> run,
      runner->Start({"install", "-work", paths.work, "-parent",
                     std::to_string(platform::CurrentProcessId()), "-result", result}));
  // Once the install asks the game to exit, it holds the workspace and has read the journal
  // that it will act on, which nobody can change any more: the last look at it. Until the
  // game exits the install has changed nothing but the marker, so ending it is safe.
  auto asked_to_exit = [&]() -> Status {
    if (Status ours = CheckPreparedJournal(paths); !ours.ok()) {
      Stop(*run);
      return ours;
    }
    return OkStatus();
  };
  const Clock::time_point deadline = Clock::now() + settings_.limits.ready;
  for (;;) {
    // The install goes on after this game exits; it is not waited for.
    if (Present(fs_, ready)) return asked_to_exit();
    if (!processes_.processAlive(run->Id())) break;
    if (Clock::now() > deadline) {
      // Before the ready marker the install has changed nothing, so ending it is safe.
      Stop(*run);
      return Error(std::string(kNotReadyInTime));
    }
    std::this_thread::sleep_for(settings_.limits.poll);
  }
  Result<uint32_t> exit = run->Wait();
  if (Present(fs_, ready)) return asked_to_exit();
  Result<std::string> document = platform::ReadWholeFile(fs_, result);
  if (!document.ok()) {
    return Error("updater install ended without a result (" +
                 (exit.ok() ? "exit status " + std::to_string(*exit) : exit.error().message()) +
                 ")");
  }
  GLV_ASSIGN_OR_RETURN(Answer answer, ParseAnswer(*document));
  return answer.ok ? Error("updater install ended without asking the game to exit")
                   : Failure(answer.error);
}

namespace {

// A note of ours in the workspace; none when it is missing or damaged.
std::optional<ReleaseNote> ReadNote(platform::FileSystem& fs, const std::string& path) {
  Result<std::string> text = platform::ReadWholeFile(fs, path);
  if (!text.ok()) return std::nullopt;
  Result<ReleaseNote> note = ParseReleaseNote(*text);
  if (!note.ok()) return std::nullopt;
  return std::move(note).value();
}

// The staging directory that the workspace's journal names, when it is in `phase`; "" for any
// other journal, or none.
std::string JournalStaging(platform::FileSystem& fs, const std::string& work,
                           std::string_view phase) {
  Result<std::string> text =
      platform::ReadWholeFile(fs, platform::JoinPath(work, kTransactionFile));
  if (!text.ok()) return "";
  Result<records::transaction> journal = records::ParseTransaction(*text);
  if (!journal.ok() || journal->phase != phase || journal->items.empty()) return "";
  return platform::DirName(journal->items.front().backup);
}

}  // namespace

// An install is rolled back by the updater, out of this game's sight: the new game's failed
// start, a failed swap, or recover after an interrupted install, with the game restarted or
// not. What is sure is the journal it leaves: phase recovered, naming the staging directory of
// the install that BeginInstall noted. So the note becomes the hold at the first check after
// the rollback, whenever that comes, with error.txt's message and the rollback record's
// cause (none for an install refused before any change). Only a rollback recorded as the new
// game's own failure holds at once: the others (a second copy of the game holding its file, a
// full disk, an interruption) say nothing about the release, which is tried again at later
// starts and held only after kInstallTriesBeforeHold such rollbacks or refusals in a row, so
// that no start after start of failing installs can come of it.
void Host::ApplyHold(const Paths& paths, CheckResult& checked) {
  const std::string held_file = paths.In(kHeldFile);
  std::optional<ReleaseNote> hold = ReadNote(fs_, held_file);
  const std::string installing_file = paths.In(kInstallingFile);
  std::optional<ReleaseNote> installed = ReadNote(fs_, installing_file);
  Result<std::string> message = platform::ReadWholeFile(fs_, paths.In(kErrorFile));
  // An install that failed before its first change (a second copy of the game still running,
  // the game not exiting in time) leaves the journal prepared, and error.txt, which prepare
  // removes, says why. It proves nothing against the release either, and counts as a try, so
  // that a copy that never ends cannot have the game restarted and the install refused at
  // start after start.
  const bool ended =
      installed && !installed->staging.empty() &&
      (installed->staging == JournalStaging(fs_, paths.work, records::kPhaseRecovered) ||
       (message.ok() &&
        installed->staging == JournalStaging(fs_, paths.work, records::kPhasePrepared)));
  if (ended) {
    std::optional<records::RollbackRecord> record =
        records::ReadRollbackRecord(fs_, paths.work, installed->staging);
    const bool broken = record && record->cause == records::kCauseNewGame;
    const bool again = hold && hold->rollbacks > 0 && hold->id == installed->id &&
                       hold->sequence == installed->sequence &&
                       EqualsIgnoringAsciiCase(hold->sha256, installed->sha256);
    hold = ReleaseNote{.id = installed->id,
                       .sequence = installed->sequence,
                       .sha256 = installed->sha256,
                       .message = message.ok() ? *message : "",
                       .cause = record ? record->cause : "",
                       .rollbacks = broken ? 0 : (again ? hold->rollbacks : 0) + 1};
    // The note has served once the hold is written; else the next check tries again.
    if (platform::atomicWrite(fs_, held_file, ReleaseNoteJson(*hold)).ok()) {
      RemoveIfPresent(fs_, installing_file).Ignore();
    }
  }
  if (!hold) return;
  const records::Release& release = checked.release;
  if (release.Sequence > hold->sequence) {
    RemoveIfPresent(fs_, held_file).Ignore();
    return;
  }
  const auto windows = release.Packages.find(std::string(kWindows));
  // A hold that counts no tries is a verdict (and so is one written before tries were
  // counted).
  const bool holds = hold->rollbacks == 0 || hold->rollbacks >= kInstallTriesBeforeHold;
  if (holds && checked.newer && release.ID == hold->id && release.Sequence == hold->sequence &&
      windows != release.Packages.end() &&
      EqualsIgnoringAsciiCase(windows->second.SHA256, hold->sha256)) {
    checked.newer = false;
    checked.held = true;
    if (hold->rollbacks > 0) {
      checked.held_message = std::string(kHeldAfterTries) + hold->message;
    } else if (hold->cause == records::kCauseNewGame) {
      checked.held_message = std::string(kHeldBroken) + hold->message;
    } else {
      checked.held_message = hold->message;
    }
  }
}

// Notes the release that the install about to start puts in, with the staging directory of
// its journal (checked to be the one this object prepared), for ApplyHold.
Status Host::NoteInstalling(const Paths& paths) {
  ReleaseNote note = OfferedNote();
  note.staging = prepared_staging_;
  return platform::atomicWrite(fs_, paths.In(kInstallingFile), ReleaseNoteJson(note));
}

// prepare stages the update beside the game: a folder that takes no new file (Program Files
// without elevation, a read-only share, a folder that Controlled folder access guards) would
// fail it only after the whole download. The probe is a file of a name of its own, created
// exclusively so that nothing there is ever opened or replaced, and removed at once.
Status Host::CheckInstallDirWritable(const Paths& paths) {
  Result<std::string> game = fs_.Resolve(paths.game);
  const std::string dir = platform::DirName(game.ok() ? *game : paths.game);
  const std::string probe = platform::JoinPath(
      dir, ".glenvarrow-write-check-" + std::to_string(platform::CurrentProcessId()) + "-" +
               std::to_string(Clock::now().time_since_epoch().count()));
  Result<std::unique_ptr<platform::WriteFile>> file =
      fs_.OpenWrite(probe, platform::CreateMode::kExclusive, 0600);
  if (!file.ok()) return Error(InstallDirNotWritable(dir, file.error().message()));
  const Status closed = (*file)->Close();
  const Status removed = fs_.Remove(probe);
  if (!closed.ok()) return Error(InstallDirNotWritable(dir, closed.error().message()));
  if (!removed.ok()) return Error(InstallDirNotWritable(dir, removed.error().message()));
  return OkStatus();
}

}  // namespace glv::host
