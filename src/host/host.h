// host/ (glenvarrow-host): the game's side of an update, as a library. It runs each step of the
// updater hidden, with its result document in the workspace and a time limit of its own,
// reads the document into a typed result, and carries out the hand-over at install and at
// the game's start: the ready marker, the acknowledgment, recover and clean.
//
// This C++ interface is the tree's own (the tests and the tools use it). A game links the plain
// C interface of include/glenvarrow/host.h, or its C++ wrapper glenvarrow/host.hpp, which
// glenvarrow_host.cc implements over this one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/workspace.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "records/release.h"
#include "records/release_note.h"
#include "records/transaction.h"

namespace glv::host {

// The host's notes in the workspace live with the updater's records, which write one of them.
using records::kHeldFile;
using records::kInstallingFile;
using records::ParseReleaseNote;
using records::ReleaseNote;
using records::ReleaseNoteJson;

// Messages of the library's own failures.
inline constexpr std::string_view kNoNewerRelease = "no newer release to install";
inline constexpr std::string_view kDownloadCancelled = "download cancelled";
inline constexpr std::string_view kNotReadyInTime = "updater did not get ready to install in time";
// Another run of the updater holds the workspace (another copy of the game is updating, or
// the updater that started this game is still finishing). Nothing failed and nothing changed:
// the same call later will do.
inline constexpr std::string_view kTryLater = "the updater is busy in this workspace; try later";
// The workspace's runner.exe is not a copy of the installed updater, so it is not run.
inline constexpr std::string_view kUntrustedRunner =
    "runner.exe is not a copy of the installed updater; it was not run";

// How a held release's message begins: the rollback that proved it broken (its new game
// exited or did not confirm its start), or the last of kInstallTriesBeforeHold rollbacks in a
// row that proved nothing (a game file in use, a full disk, an interrupted install). The
// rollback's own message follows.
inline constexpr std::string_view kHeldBroken = "broken release: ";
inline constexpr std::string_view kHeldAfterTries =
    "3 installs in a row failed, not through the new game: ";
inline constexpr int64_t kInstallTriesBeforeHold = 3;

// An update was rolled back, but the updater could not record that (a full disk): the game
// runs on the restored files, and the update needs someone's help. The updater's reason
// follows.
inline constexpr std::string_view kUpdateNeedsHelp = "the update needs help: ";

// RetryHeld after a check that held nothing back.
inline constexpr std::string_view kNothingHeld = "no held release to retry";
// What download or prepare used, or the journal that install would act on, is not the update
// that Check offered: another copy of the game checked or prepared in the same workspace.
inline constexpr std::string_view kReleaseChanged = kNotTheExpectedRelease;

// Whether `error` only means that the workspace was busy (kTryLater).
inline bool IsTryLater(const Error& error) { return error.message() == kTryLater; }
inline constexpr std::string_view kEmptyWork = "empty work setting";

// Download's refusal of a game folder `dir` that does not take a new file (`cause` is the
// system's answer): prepare stages the update there, so the download would be for nothing.
std::string InstallDirNotWritable(std::string_view dir, std::string_view cause);

// How long each run of the updater may take before it is killed. The updater's own limits
// (12 s for the release, 30 minutes for the package, 45 s for the game to exit) lie inside.
struct Limits {
  std::chrono::milliseconds check = std::chrono::seconds(60);
  std::chrono::milliseconds download = std::chrono::minutes(31);
  std::chrono::milliseconds prepare = std::chrono::minutes(10);
  // From the start of install (or recover) until it writes the ready marker.
  std::chrono::milliseconds ready = std::chrono::seconds(30);
  // From the start of recover until it answers or writes the ready marker.
  std::chrono::milliseconds recover = std::chrono::seconds(60);
  std::chrono::milliseconds clean = std::chrono::minutes(5);
  // How long a game started with --update-recovered waits for the updater that restarted it
  // to write error.txt and to end (it does both just after starting the game).
  std::chrono::milliseconds recovered_message = std::chrono::seconds(10);
  std::chrono::milliseconds poll = std::chrono::milliseconds(100);
};

struct Settings {
  // The update workspace. It must lie directly inside the directory of the player data
  // ("save.json", "settings.cfg", "multiplayer.cfg").
  std::string work;
  // The installed game executable ("Glenvarrow.exe"); empty for the running executable.
  std::string game;
  // The installed updater; empty for "GlenvarrowUpdater.exe" beside `game`.
  std::string updater;
  // The running game's release sequence. A release with a sequence lower than or equal to
  // it is never offered, so an old signed release served again cannot downgrade the game.
  int64_t sequence = 0;
  Limits limits;
};

// Fails with kEmptyWork: an empty workspace would be the current directory.
Status CheckSettings(const Settings& settings);

// One result document of the updater, as typed values.
struct Answer {
  bool ok = false;
  std::string error;                        // the failure's message when !ok
  bool cached = false;                      // check: package.zip matches the release
  std::optional<records::Release> release;  // check: the release
  std::string recovery;                     // recover: "nothing to do" or "complete"
};

// Reads a result document with the updater's JSON rules. Fails on a document that is not
// an object or on a member of the wrong type.
Result<Answer> ParseAnswer(std::string_view document);

struct CheckResult {
  records::Release release;
  // release.Sequence is above the running game's own, and the release is not held.
  bool newer = false;
  bool cached = false;  // the package is already downloaded and intact
  // Above the running game's sequence, but an install of this very release (its id, sequence
  // and package digest) was rolled back here, for `held_message`: its new game failed its
  // start (kHeldBroken), or kInstallTriesBeforeHold installs in a row failed otherwise
  // (kHeldAfterTries), each followed by the rollback's message. A rollback that proved
  // nothing against the release holds nothing until then: the next start tries again.
  bool held = false;
  std::string held_message;
};

// What the game does after HandleStartup.
struct Startup {
  // The updater asked the game to exit (recover took over an interrupted install): quit at
  // once, without writing the player's data; the updater restarts the game.
  bool exit_now = false;
  // Started by an install with --update-ack: call ConfirmStarted() once really up.
  bool confirm_pending = false;
  // Started after an update was rolled back, with the reason in `recovered_message`.
  bool recovered = false;
  std::string recovered_message;
  // "recover" or "clean" when HandleStartup ran that command, else empty.
  std::string ran;
  // A start-up step that failed. The game carries on; it may log this.
  std::optional<Error> problem;
};

// Receives the bytes downloaded so far and the bytes to download, each time they change;
// returns false to cancel. For a whole download these are the part file's size and the
// signed size; for a differential one, the bytes fetched and the bytes the run sets out to
// fetch, which may grow a little while it runs (the rest is reused: Host::reused).
using Progress = std::function<bool(int64_t done, int64_t total)>;

// The game's updater. Not thread-safe: one call at a time, except CancelDownload. Every call
// fails as CheckSettings does on settings without a workspace or a game. `fs` and `processes`
// must outlive the object.
class Host {
 public:
  Host(Settings settings, platform::FileSystem& fs, platform::Processes& processes);

  // Call first, with the game's whole command line (program name first). Recognises
  // "--update-ack PATH" and "--update-recovered". Otherwise it reads the journal: after an
  // interrupted install it runs recover through runner.exe (and may answer exit_now), after
  // a finished or rolled-back one it runs clean with the installed updater, each told which
  // game it serves (-executable). After a rollback that could not record its end, it never
  // hands over again: the installed updater's recover only records the end, `recovered` is
  // set with error.txt's message, and a recover that fails leaves kUpdateNeedsHelp and its
  // message as the problem; the game runs either way. A busy workspace runs nothing and leaves
  // kTryLater as the problem; so does a journal that is not this game's own, with
  // install::kForeignJournal or install::kOtherGamesJournal.
  Startup HandleStartup(const std::vector<std::string>& argv);

  // Creates the healthy marker when the game was started with --update-ack; else nothing.
  Status ConfirmStarted();

  // Runs check against the release endpoint `url`. A release whose install was rolled back
  // here is held as CheckResult says: not newer, until a release with a higher sequence is
  // checked, which lifts the hold. The hold lives in the workspace (kHeldFile); a damaged one is no
  // hold.
  Result<CheckResult> Check(const std::string& url);

  // At the player's explicit request: the release that the last Check held counts as newer
  // for this object, so that Download, Prepare and BeginInstall go ahead with it. The hold
  // stays in the workspace. Fails with kNothingHeld when the last Check held nothing.
  Status RetryHeld();

  // Runs download for the release that Check found newer, reporting progress about every
  // poll interval. When Check found that release's package already downloaded and intact
  // (CheckResult::cached), nothing is run or fetched: progress hears the total once, and
  // DownloadCached() says so. Fails with kNoNewerRelease without one, InstallDirNotWritable's
  // message before anything is fetched or removed when the game's folder takes no new file,
  // kDownloadCancelled when `progress` returned false (the run is killed), kReleaseChanged
  // when the workspace holds another release than the one offered (the run refuses it,
  // -release), or the updater's message.
  Status Download(const Progress& progress = nullptr);
  // The bytes of the package that the running or last Download did not fetch: taken from
  // files already on the player's machine, or kept from an earlier run's part file. 0 for a
  // whole download. Read from the progress callback, it is as far as the download has got.
  int64_t reused() const { return reused_; }

  // Whether the last Download succeeded without fetching anything, the package of the release
  // that Check offered being there already.
  bool DownloadCached() const { return download_cached_; }

  // The one call that another thread may make: the running Download stops at its next poll
  // and fails with kDownloadCancelled. Asked while no download runs, it applies to the next
  // one, unless Check runs first.
  void CancelDownload();

  // Runs prepare for the release that Check found newer; kReleaseChanged when the workspace
  // holds another release (the run refuses it, -release), or when the journal that the run
  // leaves does not name a staging directory of the offered release.
  Status Prepare();

  // Prepares if this object has not, removes a stale ready marker, starts the install from
  // the workspace's runner.exe with this process as the game, and waits until the updater
  // asks the game to exit. Success means: exit now (within 45 s), without writing the
  // player's data. A failure means no update happens and the game carries on: kTryLater
  // while another run holds the workspace, kUntrustedRunner when runner.exe is not a copy of
  // the installed updater, kReleaseChanged when the journal is not the one that this object's
  // Prepare wrote (looked at before the install starts, and again when it asks the game to
  // exit, the install being ended then).
  //
  // Every method that runs the updater fails with kTryLater when the workspace is busy.
  Status BeginInstall();

 private:
  struct Paths;
  Result<Paths> Locate();
  Result<Answer> RunToEnd(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit, const std::function<bool()>& tick,
                          const std::string& stale = "");
  Result<std::unique_ptr<platform::FileLock>> Claim(const Paths& paths);
  Status CheckPreparedJournal(const Paths& paths);
  Status RunRecover(const Paths& paths, Startup& startup);
  Status CheckOwnJournal(const Paths& paths, const records::transaction& t);
  Result<std::unique_ptr<platform::HeldProgram>> HoldRunner(const Paths& paths);
  Result<bool> Busy(const Paths& paths);
  void ApplyHold(const Paths& paths, CheckResult& checked);
  Status NoteInstalling(const Paths& paths);
  Status CheckInstallDirWritable(const Paths& paths);
  records::ReleaseNote OfferedNote() const;
  std::string OfferedPin() const;

  Settings settings_;
  platform::FileSystem& fs_;
  platform::Processes& processes_;
  std::optional<CheckResult> checked_;
  // The staging directory of this host's prepare of the checked release; empty before.
  std::string prepared_staging_;
  std::string ack_path_;
  std::atomic<bool> cancel_download_ = false;
  std::atomic<int64_t> reused_ = 0;
  bool download_cached_ = false;
};

}  // namespace glv::host
