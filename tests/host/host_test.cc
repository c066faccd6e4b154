// glenvarrow-host without the updater: the result documents it reads, the command lines it
// runs, the start-up rules, and the steps it refuses. The whole update through the built
// updater is in tests/e2e.
#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "platform/atomic_write.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "records/release_note.h"
#include "records/rollback_record.h"
#include "records/transaction.h"
#include "support/faulty_file_system.h"
#include "support/faulty_processes.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::host {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;

// The release that the fake check offers (the game runs sequence 3), and the check's answer.
constexpr char kOffered[] =
    R"({"id":"g-4","sequence":4,"version":"4",)"
    R"("packages":{"windows":{"url":"https://x.invalid/p.zip","sha256":"ab","size":7}}})";
// A check that offers kOffered, whose package is not downloaded yet.
const std::string kChecked =
    R"({"cached":false,"ok":true,"release":)" + std::string(kOffered) + "}";
// The answer of a download or prepare that succeeded.
constexpr char kDone[] = R"({"ok":true})";
using testing::ReadFileOrMissing;
using testing::WriteFileOrDie;

constexpr char kDigest[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// `text` as JSON writes it inside a string: each backslash doubled.
std::string JsonText(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string Summary(const Result<Answer>& answer) {
  if (!answer.ok()) return "fails: " + answer.error().message();
  std::string text = std::string("ok=") + (answer->ok ? "1" : "0") + " error=" + answer->error +
                     " cached=" + (answer->cached ? "1" : "0") + " recovery=" + answer->recovery;
  if (answer->release) {
    text += " release=" + answer->release->ID + "/" + std::to_string(answer->release->Sequence);
    for (const auto& [name, p] : answer->release->Packages) {
      text += " " + name + ":" + std::to_string(p.Size);
    }
  }
  return text;
}

TEST(ParseAnswerTest, ReadsEveryDocumentOfTheUpdater) {
  std::string bool_type_error;
  {
    json::Value text;
    text.type = json::Value::Type::kString;
    bool ignored;
    bool_type_error = json::ReadBool(text, &ignored).error().message();
  }
  const struct {
    std::string name, document, expected;
  } cases[] = {
      {"success", R"({"ok":true})", "ok=1 error= cached=0 recovery="},
      {"failure", R"({"error":"package size mismatch","ok":false})",
       "ok=0 error=package size mismatch cached=0 recovery="},
      {"check",
       R"({"cached":true,"ok":true,"release":{"id":"g-2","sequence":2,"version":"2",)"
       R"("packages":{"windows":{"url":"https://x.invalid/p.zip","sha256":"ab","size":7}}}})",
       "ok=1 error= cached=1 recovery= release=g-2/2 windows:7"},
      {"recover", R"({"ok":true,"recovery":"nothing to do"})",
       "ok=1 error= cached=0 recovery=nothing to do"},
      {"names in any letter case", R"({"OK":true,"Recovery":"complete"})",
       "ok=1 error= cached=0 recovery=complete"},
      {"null release", R"({"ok":true,"release":null})", "ok=1 error= cached=0 recovery="},
      {"array", "[]", "fails: result document is not an object"},
      {"null", "null", "fails: result document is not an object"},
      {"wrong type", R"({"ok":"yes"})", "fails: " + bool_type_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Summary(ParseAnswer(c.document)), c.expected);
  }
}

// A workspace inside a data directory and a game directory, with no updater in them: every
// start goes through FaultyProcesses, which fakes it.
class HostTest : public ::testing::Test {
 protected:
  HostTest() : processes_(platform::RealProcesses()) {
    fs::create_directories(work_);
    fs::create_directories(game_dir_);
    WriteFileOrDie(game_, "game");
    // What prepare leaves: runner.exe, a byte copy of the installed updater.
    WriteFileOrDie(updater_, "updater v3");
    WriteFileOrDie(runner_, "updater v3");
  }

  // Another installation of the game beside the player data; its executable, resolved.
  std::string OtherGame() const {
    const std::string other = JoinPath(tmp_.Sub("data"), "other");
    fs::create_directories(other);
    WriteFileOrDie(JoinPath(other, "Glenvarrow.exe"), "another program");
    return *platform::RealFileSystem().Resolve(JoinPath(other, "Glenvarrow.exe"));
  }

  // The staging directory that the fake prepare reports, beside this game.
  std::string Staging(const std::string& name = ".glenvarrow-update-7") const {
    return JoinPath(platform::DirName(*platform::RealFileSystem().Resolve(game_)), name);
  }

  // A journal in `phase` as prepare and install write it for the game `executable` (this
  // game, spelled as prepare stores it, unless told otherwise).
  std::string Journal(const std::string& phase, std::string executable = "",
                      const std::string& staging_name = ".glenvarrow-update-7") const {
    if (executable.empty()) executable = *platform::RealFileSystem().Resolve(game_);
    records::transaction t;
    t.items = records::PlanItems(platform::DirName(executable),
                                 JoinPath(platform::DirName(executable), staging_name));
    t.items[2].existed = true;  // as prepare finds an installed game
    t.data = platform::DirName(work_);
    t.executable = executable;
    t.phase = phase;
    return records::TransactionJson(t);
  }

  // What prepare leaves for the host when told to expect a release: the journal in phase
  // "prepared" and, in the staging directory it names, the note of the release staged there.
  void StagePrepared(const std::string& id, int64_t sequence, const std::string& sha256,
                     const std::string& staging_name = ".glenvarrow-update-7") {
    WriteFileOrDie(JoinPath(work_, "transaction.json"), Journal("prepared", "", staging_name));
    const std::string staging = Staging(staging_name);
    fs::create_directories(testing::Utf8Path(staging));
    WriteFileOrDie(JoinPath(staging, "staged-release.json"),
                   records::ReleaseNoteJson(
                       {.id = id, .sequence = sequence, .sha256 = sha256, .staging = staging}));
  }

  // check and prepare answer, and the journal says, what an update of kOffered leaves; the
  // host has checked and prepared. The fake runs are starts `starts` + 1 and + 2.
  void CheckAndPrepare(Host& host, int& starts) {
    processes_.FakeExit(++starts, 0, kChecked);
    processes_.FakeExit(++starts, 0, kDone);
    StagePrepared("g-4", 4, "ab");
    ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
    Status prepared = host.Prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  }

  Host MakeHost() {
    Settings settings{.work = work_, .game = JoinPath(game_dir_, "Glenvarrow.exe"), .sequence = 3};
    settings.limits.recovered_message = std::chrono::milliseconds(0);
    settings.limits.poll = std::chrono::milliseconds(1);
    return Host(settings, platform::RealFileSystem(), processes_);
  }

  // A release of a 7-byte Windows package of digest `sha256`, and check's answer with it.
  static std::string ReleaseJson(const std::string& id, int64_t sequence,
                                 const std::string& sha256) {
    const std::string n = std::to_string(sequence);
    return R"({"id":")" + id + R"(","sequence":)" + n + R"(,"version":")" + n +
           R"(","packages":{"windows":{"url":"https://x.invalid/p.zip",)" + R"("sha256":")" +
           sha256 + R"(","size":7}}})";
  }
  static std::string CheckAnswer(const std::string& id, int64_t sequence,
                                 const std::string& sha256) {
    return R"({"cached":true,"ok":true,"release":)" + ReleaseJson(id, sequence, sha256) + "}";
  }

  std::string Started(size_t i) const {
    const auto started = processes_.started();
    if (i >= started.size()) return "<none>";
    std::string line = started[i].program;
    for (const std::string& arg : started[i].args) line += " " + arg;
    return line;
  }

  testing::TempDir tmp_;
  const std::string work_ = JoinPath(tmp_.Sub("data"), "update");
  const std::string game_dir_ = tmp_.Sub("game");
  const std::string runner_ = JoinPath(work_, "runner.exe");
  const std::string updater_ = JoinPath(game_dir_, "GlenvarrowUpdater.exe");
  const std::string game_ = JoinPath(game_dir_, "Glenvarrow.exe");
  testing::FaultyProcesses processes_;
};

TEST_F(HostTest, AcknowledgesOnlyThisWorkspacesHealthyMarker) {
  Host host = MakeHost();
  const std::string elsewhere = tmp_.Sub("elsewhere");
  Startup startup = host.HandleStartup({"Glenvarrow.exe", "--", "--update-ack", elsewhere});
  ASSERT_TRUE(startup.problem.has_value());
  EXPECT_EQ(startup.problem->message(),
            "--update-ack names another file than " + JoinPath(work_, "healthy"));
  EXPECT_FALSE(startup.confirm_pending);
  EXPECT_TRUE(host.ConfirmStarted().ok());
  EXPECT_EQ(ReadFileOrMissing(elsewhere), "<missing>");

  // The same marker written another way is this workspace's.
  Host acked = MakeHost();
  startup = acked.HandleStartup(
      {"Glenvarrow.exe", "--", "--update-ack", JoinPath(work_, "../update/./healthy")});
  EXPECT_FALSE(startup.problem.has_value());
  EXPECT_TRUE(startup.confirm_pending);
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "healthy")), "<missing>");
  EXPECT_TRUE(acked.ConfirmStarted().ok());
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "healthy")), "healthy");
  // An acknowledged start runs nothing, whatever the journal says.
  EXPECT_EQ(startup.ran, "");
  EXPECT_EQ(Started(0), "<none>");
}

TEST_F(HostTest, StartupRunsCleanOrRecoverByThePhaseOfTheJournal) {
  const struct {
    std::string phase, ran, started;
  } cases[] = {
      {"prepared", "", "<none>"},
      {"complete", "clean",
       updater_ + " clean -work " + work_ + " -executable " + game_ + " -result " +
           JoinPath(work_, "host-clean.json")},
      {"recovered", "clean",
       updater_ + " clean -work " + work_ + " -executable " + game_ + " -result " +
           JoinPath(work_, "host-clean.json")},
      {"installing", "recover",
       runner_ + " recover -work " + work_ + " -parent " +
           std::to_string(platform::CurrentProcessId()) + " -executable " + game_ + " -result " +
           JoinPath(work_, "host-recover.json")},
  };
  int starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    WriteFileOrDie(JoinPath(work_, "transaction.json"), Journal(c.phase));
    WriteFileOrDie(JoinPath(work_, "ready"), "ready");  // left by an earlier install
    if (c.started != "<none>") processes_.FakeExit(++starts, 0);
    Host host = MakeHost();
    const Startup startup = host.HandleStartup({"Glenvarrow.exe"});
    EXPECT_EQ(startup.ran, c.ran);
    EXPECT_FALSE(startup.exit_now);
    EXPECT_EQ(Started(starts - 1 < 0 ? 99 : starts - 1), c.started);
    if (c.ran == "clean") {
      ASSERT_TRUE(startup.problem.has_value());
      EXPECT_EQ(startup.problem->message(), "updater clean ended without a result (exit status 0)");
    }
    // recover must not mistake the marker of an earlier install for its own request.
    if (c.ran == "recover") {
      EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "ready")), "<missing>");
    }
  }
}

// A rollback that could not record its end (a full disk) leaves the journal at "installing"
// and its record in the staging directory. The next start hands over no more: the installed
// updater only records the end, without a game process to ask to exit, and the game runs,
// told that the update was rolled back and, while the end stays unrecorded, that it needs help.
TEST_F(HostTest, StartAfterAnUnrecordedRollbackDoesNotHandOverAgain) {
  const std::string message =
      "new game exited before startup completed: exit status 3; recovery needs help: rollback "
      "not recorded: no space left on device; backups: " +
      JoinPath(Staging(), "player-data");
  const struct {
    const char* name;
    uint32_t exit;
    std::string answer;
    std::string problem;  // "" for none
  } cases[] = {
      {"the end recorded now", 0, R"({"ok":true,"recovery":"rollback recorded"})", ""},
      {"the disk still full", 1,
       R"({"error":"update was interrupted; recovery needs help: rollback not recorded: no )"
       R"(space left on device","ok":false})",
       "the update needs help: update was interrupted; recovery needs help: rollback not "
       "recorded: no space left on device"},
  };
  int starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(Staging());
    WriteFileOrDie(JoinPath(Staging(), "rolled-back"), "");
    WriteFileOrDie(JoinPath(work_, "transaction.json"), Journal("installing"));
    WriteFileOrDie(JoinPath(work_, "error.txt"), message);
    processes_.FakeExit(++starts, c.exit, c.answer);
    Host host = MakeHost();

    const Startup startup = host.HandleStartup({"Glenvarrow.exe"});

    EXPECT_FALSE(startup.exit_now);
    EXPECT_EQ(startup.ran, "recover");
    EXPECT_EQ(Started(starts - 1), updater_ + " recover -work " + work_ + " -executable " + game_ +
                                       " -result " + JoinPath(work_, "host-recover.json"));
    EXPECT_TRUE(startup.recovered);
    EXPECT_EQ(startup.recovered_message, message);
    EXPECT_EQ(startup.problem.has_value() ? startup.problem->message() : "", c.problem);
  }
}

TEST_F(HostTest, RecoveredStartReadsTheMessageAndCleans) {
  WriteFileOrDie(JoinPath(work_, "error.txt"),
                 "new game did not complete startup; previous "
                 "game and garden restored");
  WriteFileOrDie(JoinPath(work_, "transaction.json"), Journal("recovered"));
  WriteFileOrDie(JoinPath(work_, "host-clean.json"), "stale");
  processes_.FakeExit(1, 0);
  Host host = MakeHost();

  const Startup startup = host.HandleStartup({"Glenvarrow.exe", "--", "--update-recovered"});

  EXPECT_TRUE(startup.recovered);
  EXPECT_EQ(startup.recovered_message,
            "new game did not complete startup; previous game and garden restored");
  EXPECT_EQ(startup.ran, "clean");
  // The stale result of an earlier run is never read as this run's.
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "host-clean.json")), "<missing>");
}

// The journal is a file in the player's data directory: the game's start runs recover or
// clean on it only when it is what prepare writes for this workspace and names this very
// game. Another game's journal, in every other way well formed, starts nothing.
TEST_F(HostTest, StartupActsOnlyOnThisGamesJournal) {
  const std::string other_game = OtherGame();
  const struct {
    std::string name, journal, expected;
  } cases[] = {
      {"installing, another game", Journal("installing", other_game),
       "update journal belongs to another game"},
      {"complete, another game", Journal("complete", other_game),
       "update journal belongs to another game"},
      {"installing, not as prepare writes it", R"({"phase":"installing"})",
       "update journal does not match this workspace"},
      {"recovered, not as prepare writes it", R"({"phase":"recovered"})",
       "update journal does not match this workspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileOrDie(JoinPath(work_, "transaction.json"), c.journal);
    Host host = MakeHost();
    const Startup startup = host.HandleStartup({"Glenvarrow.exe"});
    ASSERT_TRUE(startup.problem.has_value());
    EXPECT_EQ(startup.problem->message(), c.expected);
    EXPECT_EQ(startup.ran, "");
    EXPECT_FALSE(startup.exit_now);
  }
  EXPECT_EQ(Started(0), "<none>");
}

TEST_F(HostTest, StepsAfterCheckNeedANewerReleaseAndStartNothingWithout) {
  Host host = MakeHost();
  EXPECT_EQ(host.Download().error().message(), kNoNewerRelease);
  EXPECT_EQ(host.Prepare().error().message(), kNoNewerRelease);
  EXPECT_EQ(host.BeginInstall().error().message(), kNoNewerRelease);
  EXPECT_EQ(Started(0), "<none>");

  // A check that ends without a document is a failure, and offers nothing either.
  processes_.FakeExit(1, 1);
  Result<CheckResult> checked = host.Check("https://example.invalid/release");
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "updater check ended without a result (exit status 1)");
  EXPECT_EQ(Started(0), JoinPath(game_dir_, "GlenvarrowUpdater.exe") + " check -work " + work_ +
                            " -url https://example.invalid/release -result " +
                            JoinPath(work_, "host-check.json"));
  EXPECT_EQ(host.Download().error().message(), kNoNewerRelease);
}

// BeginInstall tells the game to exit only when the install asked for it with the ready
// marker. Every other ending is an error, after which the game goes on as it was: an install
// that ended without a document, one that refused, one that answered without asking, and one
// that never got ready, which is ended.
TEST_F(HostTest, BeginInstallFailsUnlessTheInstallAsksTheGameToExit) {
  const std::string ready = JoinPath(work_, "ready");
  const struct {
    std::string name;
    uint32_t exit_code;
    std::string document;  // empty: the install wrote none
    std::string expected;
  } cases[] = {
      {"no result", 3, "", "updater install ended without a result (exit status 3)"},
      {"refused", 1, R"({"error":"game did not exit; update cancelled","ok":false})",
       "game did not exit; update cancelled"},
      {"success without the marker", 0, R"({"ok":true})",
       "updater install ended without asking the game to exit"},
  };
  int starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host = MakeHost();
    ASSERT_NO_FATAL_FAILURE(CheckAndPrepare(host, starts));
    processes_.FakeExit(++starts, c.exit_code, c.document);
    WriteFileOrDie(ready, "ready");  // left by an earlier install: not this one's request
    Status begun = host.BeginInstall();
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().message(), c.expected);
    EXPECT_EQ(Started(starts - 1), runner_ + " install -work " + work_ + " -parent " +
                                       std::to_string(platform::CurrentProcessId()) + " -result " +
                                       JoinPath(work_, "host-install.json"));
    EXPECT_EQ(ReadFileOrMissing(ready), "<missing>");
  }

  // An install that never writes the marker: a program that runs on, standing in for
  // runner.exe (and so for the installed updater). A POSIX host runs a private copy of
  // runner.exe, away from any configuration beside it, and only a binary, so there it is a
  // program that runs on whatever its arguments; Windows runs runner.exe where it is, the
  // stand-in game told to wait for a file that never appears.
  for (const std::string& copy : {runner_, updater_}) {
    if (!std::string_view(GLV_GLV_RUN_ON_PATH).empty()) {
      fs::copy_file(GLV_GLV_RUN_ON_PATH, testing::Utf8Path(copy),
                    fs::copy_options::overwrite_existing);
    } else {
      fs::copy_file(testing::Utf8Path(GLV_GLENVARROW_STANDIN_GAME_PATH), testing::Utf8Path(copy),
                    fs::copy_options::overwrite_existing);
    }
  }
  WriteFileOrDie(JoinPath(work_, "standin.cfg"), "ready " + JoinPath(work_, "never") + "\n");
  Settings settings{.work = work_, .game = JoinPath(game_dir_, "Glenvarrow.exe"), .sequence = 3};
  settings.limits.ready = std::chrono::milliseconds(300);
  settings.limits.poll = std::chrono::milliseconds(5);
  Host host(settings, platform::RealFileSystem(), processes_);
  ASSERT_NO_FATAL_FAILURE(CheckAndPrepare(host, starts));
  Status begun = host.BeginInstall();
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.error().message(), kNotReadyInTime);
  const auto started = processes_.started();
  ASSERT_EQ(started.size(), static_cast<size_t>(starts) + 1);
  ASSERT_NE(started.back().process, nullptr);
  EXPECT_FALSE(processes_.processAlive(started.back().process->Id()));
}

// runner.exe lies in the player's data directory: it runs (install, recover) only as a copy
// of the installed updater, or of the previous updater that this game's own journal backed
// up during an install that died after swapping the updater. clean runs the installed one.
TEST_F(HostTest, RunnerRunsOnlyAsACopyOfTheUpdater) {
  const std::string resolved = *platform::RealFileSystem().Resolve(game_);
  const std::string recover_run = runner_ + " recover -work " + work_ + " -parent " +
                                  std::to_string(platform::CurrentProcessId()) + " -executable " +
                                  game_ + " -result " + JoinPath(work_, "host-recover.json");
  const struct {
    std::string name, runner, journal, backup, started;
  } cases[] = {
      {"a copy of the installed updater", "updater v3", Journal("installing"), "", recover_run},
      {"a script", "#!/bin/sh\necho planted\n", Journal("installing"), "", "<none>"},
      {"a copy of the updater that the journal backed up", "updater v2", Journal("installing"),
       "updater v2", recover_run},
  };
  int starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileOrDie(runner_, c.runner);
    WriteFileOrDie(JoinPath(work_, "transaction.json"), c.journal);
    // The backup that the journal names.
    const std::string staging = JoinPath(platform::DirName(resolved), ".glenvarrow-update-7");
    fs::remove_all(testing::Utf8Path(staging));
    if (!c.backup.empty()) {
      fs::create_directories(testing::Utf8Path(staging));
      WriteFileOrDie(JoinPath(staging, "previous-1"), c.backup);
    }
    if (c.started != "<none>") processes_.FakeExit(++starts, 0, R"({"ok":true,"recovery":"x"})");
    Host host = MakeHost();
    const Startup startup = host.HandleStartup({"Glenvarrow.exe"});
    EXPECT_EQ(processes_.started().size(), static_cast<size_t>(starts));
    if (c.started == "<none>") {
      ASSERT_TRUE(startup.problem.has_value());
      EXPECT_EQ(startup.problem->message(), kUntrustedRunner);
    } else {
      EXPECT_EQ(Started(starts - 1), c.started);
      EXPECT_FALSE(startup.problem.has_value()) << startup.problem->message();
    }
  }

  // Nor does an install start through it.
  WriteFileOrDie(runner_, "updater v3 with a payload");
  Host host = MakeHost();
  ASSERT_NO_FATAL_FAILURE(CheckAndPrepare(host, starts));
  Status begun = host.BeginInstall();
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.error().message(), kUntrustedRunner);
  EXPECT_EQ(processes_.started().size(), static_cast<size_t>(starts));
}

// runner.exe is checked and started as one: a program renamed onto its name right after the
// check is never what runs.
TEST_F(HostTest, RunnerSwappedAfterItsCheckIsNotWhatRuns) {
  // A real program as the updater and as its copy: the stand-in game, which exits at once.
  for (const std::string& copy : {runner_, updater_}) {
    fs::copy_file(testing::Utf8Path(GLV_GLENVARROW_STANDIN_GAME_PATH), testing::Utf8Path(copy),
                  fs::copy_options::overwrite_existing);
  }
  // What is swapped in leaves a mark where it runs as a script; where nothing runs a script,
  // starting it fails.
  const std::string mark = tmp_.Sub("planted-ran");
  const std::string planted = JoinPath(work_, "planted");
  WriteFileOrDie(planted, "#!/bin/sh\necho planted > '" + mark + "'\n");
  fs::permissions(testing::Utf8Path(planted), fs::perms::owner_all);
  bool swapped = false;
  processes_.AfterCheck(runner_, [&] {
    std::error_code ec;
    fs::rename(testing::Utf8Path(planted), testing::Utf8Path(runner_), ec);
    swapped = !ec;
  });
  WriteFileOrDie(JoinPath(work_, "transaction.json"), Journal("installing"));

  Host host = MakeHost();
  const Startup startup = host.HandleStartup({"Glenvarrow.exe"});

  EXPECT_EQ(startup.ran, "recover");
  const auto started = processes_.started();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_NE(started[0].process, nullptr) << startup.problem->message();
  EXPECT_TRUE(started[0].process->Wait().ok());
  EXPECT_FALSE(fs::exists(testing::Utf8Path(mark))) << "the planted program ran";
  // Either the swap was refused while the runner was held, or it came too late.
  EXPECT_EQ(ReadFileOrMissing(runner_) == ReadFileOrMissing(updater_), !swapped);
}

// While another run of the updater holds the workspace, the host starts nothing and touches
// nothing, and says "try later" rather than that the update failed.
TEST_F(HostTest, BusyWorkspaceIsTryLater) {
  Result<std::unique_ptr<platform::FileLock>> held =
      platform::TryLockFile(JoinPath(work_, "updater.lock"));
  ASSERT_TRUE(held.ok() && *held != nullptr);
  const std::string ready = JoinPath(work_, "ready");
  for (const char* phase : {"installing", "complete"}) {
    SCOPED_TRACE(phase);
    WriteFileOrDie(JoinPath(work_, "transaction.json"),
                   std::string(R"({"phase":")") + phase + R"("})");
    WriteFileOrDie(ready, "ready");  // the marker that a running install has written
    Host host = MakeHost();
    const Startup startup = host.HandleStartup({"Glenvarrow.exe"});
    ASSERT_TRUE(startup.problem.has_value());
    EXPECT_TRUE(IsTryLater(*startup.problem)) << startup.problem->message();
    EXPECT_EQ(startup.ran, "");
    EXPECT_EQ(ReadFileOrMissing(ready), "ready");
  }
  EXPECT_EQ(Started(0), "<none>");

  // Nothing that a running download or prepare relies on is removed either: not its part
  // file, not the result document that another copy of the game waits for.
  const std::string part = JoinPath(work_, "package.zip.part");
  WriteFileOrDie(part, "half a package");
  Host host = MakeHost();
  processes_.FakeExit(1, 0, kChecked);
  ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
  for (const std::string command : {"download", "prepare", "install"}) {
    SCOPED_TRACE(command);
    const std::string result = JoinPath(work_, "host-" + command + ".json");
    WriteFileOrDie(result, "another game's");
    Status ran = command == "download"  ? host.Download()
                 : command == "prepare" ? host.Prepare()
                                        : host.BeginInstall();
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().message(), kTryLater);
    EXPECT_EQ(ReadFileOrMissing(result), "another game's");
  }
  EXPECT_EQ(ReadFileOrMissing(part), "half a package");
  EXPECT_EQ(ReadFileOrMissing(ready), "ready");
  EXPECT_EQ(processes_.started().size(), 1u);

  // The updater's own answer when another run took the workspace first.
  held->reset();
  processes_.FakeExit(2, 1,
                      R"({"error":"another updater run is using this workspace","ok":false})");
  Status prepared = host.Prepare();
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message(), kTryLater);
}

// A second copy of the game may check in the same workspace at any time and put another
// release there (an older one, validly signed, from a stale server): the host downloads,
// prepares and installs only the release that its own check offered. download and prepare are
// told which one (-release) and refuse any other; and the plan that prepare leaves must name a
// staging directory that holds the offered release, since another copy may prepare after it.
TEST_F(HostTest, StagesAndInstallsOnlyTheReleaseThatCheckOffered) {
  const std::string refused =
      R"({"error":"the workspace holds another release than the one offered; check again",)"
      R"("ok":false})";
  const struct {
    std::string name, command, document;
    std::function<void()> leave;  // what the prepare run leaves behind
    bool accepted;
  } cases[] = {
      {"download of the offered release", "download", kDone, nullptr, true},
      {"download refused", "download", refused, nullptr, false},
      {"prepare of the offered release", "prepare", kDone,
       [this] { StagePrepared("g-4", 4, "ab"); }, true},
      {"prepare refused", "prepare", refused, nullptr, false},
      {"prepared again since, an older release", "prepare", kDone,
       [this] { StagePrepared("g-1", 1, "ab", ".glenvarrow-update-8"); }, false},
      {"prepared again since, another package", "prepare", kDone,
       [this] { StagePrepared("g-4", 4, "cd"); }, false},
      {"no note in the staging directory", "prepare", kDone,
       [this] {
         StagePrepared("g-4", 4, "ab");
         fs::remove(testing::Utf8Path(JoinPath(Staging(), "staged-release.json")));
       },
       false},
      {"a note of another staging directory", "prepare", kDone,
       [this] {
         StagePrepared("g-4", 4, "ab");
         WriteFileOrDie(JoinPath(Staging(), "staged-release.json"),
                        records::ReleaseNoteJson({.id = "g-4",
                                                  .sequence = 4,
                                                  .sha256 = "ab",
                                                  .staging = Staging(".glenvarrow-update-9")}));
       },
       false},
      {"installing", "prepare", kDone,
       [this] {
         StagePrepared("g-4", 4, "ab");
         WriteFileOrDie(JoinPath(work_, "transaction.json"), Journal("installing"));
       },
       false},
  };
  int starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(testing::Utf8Path(Staging()));
    fs::remove(testing::Utf8Path(JoinPath(work_, "transaction.json")));
    processes_.FakeExit(++starts, 0, kChecked);
    processes_.FakeExit(++starts, c.document == kDone ? 0 : 1, c.document);
    if (c.leave) c.leave();
    Host host = MakeHost();
    ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
    Status ran = c.command == "download" ? host.Download() : host.Prepare();
    const std::string args = Started(static_cast<size_t>(starts - 1));
    EXPECT_NE(args.find(" " + c.command + " -work " + work_), std::string::npos) << args;
    EXPECT_NE(args.find(" -release 4:ab:g-4 "), std::string::npos) << args;
    if (c.accepted) {
      EXPECT_TRUE(ran.ok()) << ran.error().message();
    } else {
      ASSERT_FALSE(ran.ok());
      EXPECT_EQ(ran.error().message(), kReleaseChanged);
    }
  }
}

// The journal that install would act on must be the one that this host's prepare wrote: for
// this game, in phase "prepared", naming the staging directory that prepare reported. It is
// looked at before the install starts, and again once the install, holding the workspace,
// asks the game to exit; in between another copy of the game may have prepared again.
TEST_F(HostTest, BeginInstallInstallsOnlyWhatThisHostPrepared) {
  const std::string other_game = OtherGame();
  const struct {
    std::string name, journal, expected;
  } cases[] = {
      {"prepared again since", Journal("prepared", "", ".glenvarrow-update-8"),
       std::string(kReleaseChanged)},
      {"installing", Journal("installing"), std::string(kReleaseChanged)},
      {"another game's", Journal("prepared", other_game), "update journal belongs to another game"},
  };
  int starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host = MakeHost();
    ASSERT_NO_FATAL_FAILURE(CheckAndPrepare(host, starts));
    WriteFileOrDie(JoinPath(work_, "transaction.json"), c.journal);
    Status begun = host.BeginInstall();
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().message(), c.expected);
    EXPECT_EQ(processes_.started().size(), static_cast<size_t>(starts));
  }

  // The journal changes while the install starts: it asks the game to exit, and is ended.
  Host host = MakeHost();
  ASSERT_NO_FATAL_FAILURE(CheckAndPrepare(host, starts));
  processes_.FakeExit(++starts, 0);
  processes_.AfterStart(starts, [&] {
    WriteFileOrDie(JoinPath(work_, "transaction.json"),
                   Journal("prepared", "", ".glenvarrow-update-8"));
    WriteFileOrDie(JoinPath(work_, "ready"), "ready");
  });
  Status begun = host.BeginInstall();
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.error().message(), kReleaseChanged);
  EXPECT_EQ(processes_.started().size(), static_cast<size_t>(starts));
}

// Settings without a workspace fail every call before anything runs; an empty workspace
// would otherwise be the current directory.
TEST_F(HostTest, EmptyWorkFailsEveryCallAndStartsNothing) {
  const std::string game = JoinPath(game_dir_, "Glenvarrow.exe");
  const struct {
    std::string name, work, game, expected;
  } cases[] = {
      {"no workspace", "", game, "empty work setting"},
      {"no game either", "", "", "empty work setting"},
  };
  // A current directory of the test's own, which must stay empty.
  const fs::path cwd_before = fs::current_path();
  const std::string cwd = tmp_.Sub("cwd");
  fs::create_directories(testing::Utf8Path(cwd));
  fs::current_path(testing::Utf8Path(cwd));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(Settings{.work = c.work, .game = c.game, .sequence = 3}, platform::RealFileSystem(),
              processes_);
    const Startup startup = host.HandleStartup({"Glenvarrow.exe"});
    ASSERT_TRUE(startup.problem.has_value());
    EXPECT_EQ(startup.problem->message(), c.expected);
    Result<CheckResult> checked = host.Check("https://example.invalid/release");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message(), c.expected);
  }
  fs::current_path(cwd_before);
  EXPECT_EQ(Started(0), "<none>");
  EXPECT_EQ(testing::SnapshotTree(cwd), testing::TreeSnapshot{});
}

// Without a game setting the game is the running executable, as the system names it: the
// updater beside it runs, and prepare is told of it. A game on Windows need not convert its
// own path to UTF-8.
TEST_F(HostTest, EmptyGameIsTheRunningExecutable) {
  const std::string self = *platform::RealFileSystem().ExecutablePath();
  const std::string updater = JoinPath(platform::DirName(self), "GlenvarrowUpdater.exe");
  processes_.FakeExit(1, 0, CheckAnswer("g-4", 4, kDigest));
  processes_.FakeExit(2, 0, kDone);
  Host host(Settings{.work = work_, .sequence = 3}, platform::RealFileSystem(), processes_);

  ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
  // This test program is no Glenvarrow.exe, so no journal is its own and Prepare fails after
  // the run; what it was told is what counts here.
  host.Prepare().Ignore();

  EXPECT_EQ(Started(0), updater + " check -work " + work_ +
                            " -url https://example.invalid/release -result " +
                            JoinPath(work_, "host-check.json"));
  EXPECT_EQ(Started(1), updater + " prepare -work " + work_ + " -executable " + self +
                            " -release 4:" + kDigest + ":g-4 -result " +
                            JoinPath(work_, "host-prepare.json"));
}

// A release whose install was rolled back is held: check stops offering it, across restarts,
// until a higher sequence appears. BeginInstall notes what it installs; the journal that the
// rollback leaves (phase recovered, the same staging directory) turns the note into the hold,
// with error.txt's message.
TEST_F(HostTest, RolledBackReleaseIsHeldUntilAHigherSequence) {
  const std::string journal_file = JoinPath(work_, "transaction.json");
  const std::string staging = Staging(".glenvarrow-update-42");
  const std::string why =
      "new game exited before startup completed: exit status 3; previous game and garden "
      "restored";
  int starts = 0;
  auto check = [&](const std::string& id, int64_t sequence, const std::string& digest) {
    processes_.FakeExit(++starts, 0, CheckAnswer(id, sequence, digest));
    Host host = MakeHost();
    Result<CheckResult> checked = host.Check("https://example.invalid/release");
    EXPECT_TRUE(checked.ok()) << checked.error().message();
    return checked.ok() ? std::string(checked->newer ? "newer" : "not newer") +
                              (checked->held ? ", held: " + checked->held_message : "")
                        : checked.error().message();
  };

  processes_.FakeExit(++starts, 0, CheckAnswer("g-4", 4, kDigest));
  processes_.FakeExit(++starts, 0, kDone);
  processes_.FakeExit(++starts, 1, R"({"error":")" + why + R"(","ok":false})");
  StagePrepared("g-4", 4, kDigest, ".glenvarrow-update-42");
  Host installer = MakeHost();
  ASSERT_TRUE(installer.Check("https://example.invalid/release").ok());
  ASSERT_TRUE(installer.Prepare().ok());
  WriteFileOrDie(journal_file, Journal("prepared", "", ".glenvarrow-update-42"));
  EXPECT_EQ(installer.BeginInstall().error().message(), why);
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "installing-release.json")),
            R"({"id":"g-4","sequence":4,"sha256":")" + std::string(kDigest) + R"(","staging":")" +
                JsonText(staging) + R"(","message":"","cause":"","rollbacks":0})");
  // While the install has not rolled back, nothing is held.
  EXPECT_EQ(check("g-4", 4, kDigest), "newer");

  // The updater rolled the install back, and recorded that the new game failed.
  WriteFileOrDie(journal_file, Journal("recovered", "", ".glenvarrow-update-42"));
  WriteFileOrDie(JoinPath(work_, "error.txt"), why);
  WriteFileOrDie(JoinPath(work_, "rollback.json"),
                 records::RollbackRecordJson({.staging = staging, .cause = "new game"}));
  EXPECT_EQ(check("g-4", 4, kDigest), "not newer, held: broken release: " + why);
  const std::string hold = R"({"id":"g-4","sequence":4,"sha256":")" + std::string(kDigest) +
                           R"(","staging":"","message":")" + why +
                           R"(","cause":"new game","rollbacks":0})";
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "held-release.json")), hold);
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "installing-release.json")), "<missing>");

  // The hold outlives the journal and the message; the digest may differ in letter case.
  fs::remove(testing::Utf8Path(journal_file));
  fs::remove(testing::Utf8Path(JoinPath(work_, "error.txt")));
  EXPECT_EQ(check("g-4", 4, Upper(kDigest)), "not newer, held: broken release: " + why);
  // Another release of the same sequence is not the one that failed.
  EXPECT_EQ(check("g-4", 4, std::string(64, 'e')), "newer");
  EXPECT_EQ(check("g-4b", 4, kDigest), "newer");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "held-release.json")), hold);

  // The player asks for it: only then does it go ahead.
  processes_.FakeExit(++starts, 0, CheckAnswer("g-4", 4, kDigest));
  Host asked = MakeHost();
  ASSERT_TRUE(asked.Check("https://example.invalid/release").ok());
  EXPECT_EQ(asked.Prepare().error().message(), kNoNewerRelease);
  ASSERT_TRUE(asked.RetryHeld().ok());
  processes_.FakeExit(++starts, 0, kDone);
  StagePrepared("g-4", 4, kDigest, ".glenvarrow-update-42");
  EXPECT_TRUE(asked.Prepare().ok());
  EXPECT_EQ(processes_.started().size(), static_cast<size_t>(starts));

  // A higher sequence lifts the hold for good.
  EXPECT_EQ(check("g-5", 5, std::string(64, 'f')), "newer");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work_, "held-release.json")), "<missing>");
  EXPECT_EQ(check("g-4", 4, kDigest), "newer");
}

// A rollback that proves nothing against the release (a game file in use, a full disk, an
// interrupted install, or no record of the cause at all) holds nothing: the release is offered
// again, and held only at the third such rollback in a row. So does an install refused before
// any change (journal still prepared, error.txt written), while a prepared journal without
// error.txt is an install that has not ended and counts for nothing. A rollback recorded as the
// new game's failure holds at once, whatever came before; a record about another install is
// none.
TEST_F(HostTest, OnlyARollbackThatProvesTheReleaseBrokenHoldsAtOnce) {
  const std::string files_why =
      "rename new\\Glenvarrow.exe Glenvarrow.exe: access denied; previous game and garden "
      "restored";
  const std::string game_why =
      "new game did not complete startup; previous game and garden restored";
  const std::string running_why =
      "Glenvarrow.exe is still running (process 1234); close it and try again";
  struct Rollback {
    // "" writes no record; "other" a record about another install; "refused" and "pending"
    // leave the journal prepared, with and without error.txt, and no record
    const char* cause;
    std::string expected;
  };
  struct Case {
    const char* name;
    std::vector<Rollback> rollbacks;
  };
  const std::string tries = "not newer, held: " + std::string(kHeldAfterTries) + files_why;
  const std::string broken = "not newer, held: " + std::string(kHeldBroken) + game_why;
  const std::string refusals = "not newer, held: " + std::string(kHeldAfterTries) + running_why;
  const Case cases[] = {
      {"refused before any change",
       {{"refused", "newer"}, {"refused", "newer"}, {"refused", refusals}}},
      {"not ended yet", {{"pending", "newer"}, {"install", "newer"}, {"install", "newer"}}},
      {"three in a row", {{"install", "newer"}, {"install", "newer"}, {"install", tries}}},
      {"no record counts as a try", {{"", "newer"}, {"other", "newer"}, {"install", tries}}},
      {"the new game after tries",
       {{"install", "newer"}, {"install", "newer"}, {"new game", broken}}},
      {"tries go on after the hold",
       {{"install", "newer"}, {"install", "newer"}, {"install", tries}, {"install", tries}}},
  };
  int starts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(testing::Utf8Path(JoinPath(work_, "held-release.json")));
    int install = 0;
    for (const Rollback& rollback : c.rollbacks) {
      SCOPED_TRACE(install);
      // What BeginInstall notes, and what the updater leaves after rolling that install back.
      const std::string name = ".glenvarrow-update-" + std::to_string(100 + install++);
      WriteFileOrDie(
          JoinPath(work_, "installing-release.json"),
          ReleaseNoteJson(
              {.id = "g-4", .sequence = 4, .sha256 = kDigest, .staging = Staging(name)}));
      const std::string cause = rollback.cause;
      const bool prepared = cause == "refused" || cause == "pending";
      WriteFileOrDie(JoinPath(work_, "transaction.json"),
                     Journal(prepared ? "prepared" : "recovered", "", name));
      fs::remove(testing::Utf8Path(JoinPath(work_, "error.txt")));
      if (cause != "pending") {
        WriteFileOrDie(JoinPath(work_, "error.txt"), cause == "new game"  ? game_why
                                                     : cause == "refused" ? running_why
                                                                          : files_why);
      }
      fs::remove(testing::Utf8Path(JoinPath(work_, "rollback.json")));
      if (!cause.empty() && !prepared) {
        WriteFileOrDie(
            JoinPath(work_, "rollback.json"),
            records::RollbackRecordJson(
                {.staging = cause == "other" ? Staging(".glenvarrow-update-9") : Staging(name),
                 .cause = cause == "other" ? "new game" : cause}));
      }
      processes_.FakeExit(++starts, 0, CheckAnswer("g-4", 4, kDigest));
      Host host = MakeHost();
      Result<CheckResult> checked = host.Check("https://example.invalid/release");
      ASSERT_TRUE(checked.ok()) << checked.error().message();
      EXPECT_EQ(std::string(checked->newer ? "newer" : "not newer") +
                    (checked->held ? ", held: " + checked->held_message : ""),
                rollback.expected);
    }
  }
}

// The hold file is data on disk: damaged, it holds nothing back.
TEST_F(HostTest, DamagedHoldFileIsNoHold) {
  const std::string digest(kDigest);
  const std::string cases[] = {
      "",
      "held",
      "[]",
      "{}",
      R"({"id":"g-4","sequence":4,"sha256":")" + digest,
      R"({"id":"g-4","sequence":"4","sha256":")" + digest + R"("})",
      R"({"id":"g-4","sequence":0,"sha256":")" + digest + R"("})",
      R"({"id":"","sequence":4,"sha256":")" + digest + R"("})",
      R"({"id":"g-4","sequence":4})",
  };
  int starts = 0;
  for (const std::string& damaged : cases) {
    SCOPED_TRACE(damaged);
    WriteFileOrDie(JoinPath(work_, "held-release.json"), damaged);
    processes_.FakeExit(++starts, 0, CheckAnswer("g-4", 4, kDigest));
    Host host = MakeHost();
    Result<CheckResult> checked = host.Check("https://example.invalid/release");
    ASSERT_TRUE(checked.ok()) << checked.error().message();
    EXPECT_TRUE(checked->newer);
    EXPECT_FALSE(checked->held);
    EXPECT_EQ(host.RetryHeld().error().message(), kNothingHeld);
  }
}

// The package of the release that Check offered is already downloaded and intact (a download
// that went on alone after the game was killed verified it): Download runs nothing, tells the
// total once, and says so. A package that is not cached is downloaded.
TEST_F(HostTest, DownloadOfTheCachedPackageFetchesNothing) {
  processes_.FakeExit(1, 0, CheckAnswer("g-4", 4, kDigest));
  Host host = MakeHost();
  ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
  std::vector<std::pair<int64_t, int64_t>> reports;
  auto progress = [&](int64_t done, int64_t total) {
    reports.emplace_back(done, total);
    return true;
  };

  Status downloaded = host.Download(progress);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message();
  EXPECT_TRUE(host.DownloadCached());
  EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{7, 7}}));
  EXPECT_EQ(processes_.started().size(), 1u);

  processes_.FakeExit(
      2, 0, R"({"cached":false,"ok":true,"release":)" + ReleaseJson("g-4", 4, kDigest) + "}");
  processes_.FakeExit(3, 0, kDone);
  ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
  downloaded = host.Download(progress);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message();
  EXPECT_FALSE(host.DownloadCached());
  ASSERT_EQ(processes_.started().size(), 3u);
  EXPECT_EQ(processes_.started()[2].args.front(), "download");
}

// A game folder that takes no new file fails the download at once: nothing is fetched, and
// nothing of an earlier attempt is removed.
TEST_F(HostTest, DownloadRefusesAGameFolderThatTakesNoNewFile) {
  testing::FaultyFileSystem files(platform::RealFileSystem());
  Settings settings{.work = work_, .game = JoinPath(game_dir_, "Glenvarrow.exe"), .sequence = 3};
  Host host(settings, files, processes_);
  processes_.FakeExit(1, 0, CheckAnswer("g-4", 4, kDigest));
  ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
  const std::string part = JoinPath(work_, "package.zip.part");
  WriteFileOrDie(part, "half a package");
  files.FailNth(testing::FsOp::kOpenWrite, "", 1, "access denied");

  const Status downloaded = host.Download();

  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error().message(),
            "the game folder " + game_dir_ +
                " does not accept new files, so no update can be installed there (access "
                "denied); give this user write access to it (or allow the game through "
                "Controlled folder access), or reinstall the game in a folder of the user's own");
  EXPECT_EQ(processes_.started().size(), 1u);
  EXPECT_EQ(ReadFileOrMissing(part), "half a package");
}

// An updater whose runs the test scripts. check answers at once with a release of a
// 10-byte package. download stays alive for one poll per entry of `part_sizes`, the part
// file holding that many bytes at the poll, then answers success; with `stall` it runs on
// without end at the last size until killed.
class ScriptedUpdater final : public platform::Processes {
 public:
  ScriptedUpdater(std::string part, std::vector<int64_t> part_sizes, bool stall)
      : part_(std::move(part)), part_sizes_(std::move(part_sizes)), stall_(stall) {}

  // Makes download a differential one: at each poll it also writes the progress record at
  // `path` with that poll's text ("" leaves it as it is), and the final text as it ends.
  void KeepRecord(std::string path, std::vector<std::string> texts, std::string final_text) {
    record_ = std::move(path);
    record_texts_ = std::move(texts);
    final_record_ = std::move(final_text);
  }

  Result<std::unique_ptr<platform::Process>> Start(const std::string&,
                                                   const std::vector<std::string>& args) override {
    std::lock_guard<std::mutex> lock(mu_);
    commands_.push_back(args[0]);
    result_ = *(std::find(args.begin(), args.end(), "-result") + 1);
    if (args[0] == "check") {
      Answer(R"({"cached":false,"ok":true,"release":)" + std::string(kRelease) + "}");
      return std::unique_ptr<platform::Process>(std::make_unique<Run>(this, kExited));
    }
    polls_ = 0;
    part_at_start_ = ReadFileOrMissing(part_);
    return std::unique_ptr<platform::Process>(std::make_unique<Run>(this, kDownload));
  }

  Result<std::unique_ptr<platform::HeldProgram>> Hold(const std::string&) override {
    return Error("not scripted");
  }
  std::vector<platform::FileUser> FileUsers(const std::vector<std::string>&) override { return {}; }

  bool processAlive(int64_t pid) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (pid != kDownload || killed_) return false;
    const size_t poll = polls_++;
    polled_.notify_all();
    if (poll < part_sizes_.size() || stall_) {
      const int64_t size = part_sizes_[std::min(poll, part_sizes_.size() - 1)];
      EXPECT_TRUE(
          platform::atomicWrite(platform::RealFileSystem(), part_, std::string(size, 'p')).ok());
      if (poll < record_texts_.size() && !record_texts_[poll].empty()) {
        Write(record_, record_texts_[poll]);
      }
      return true;
    }
    if (!record_.empty()) Write(record_, final_record_);
    Answer(R"({"ok":true,"release":)" + std::string(kRelease) + "}");
    return false;
  }

  // Blocks until the running download has been polled `n` times.
  void AwaitPolls(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    polled_.wait(lock, [&] { return polls_ >= n; });
  }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
  }
  bool killed() {
    std::lock_guard<std::mutex> lock(mu_);
    return killed_;
  }
  // What the part file held when download started.
  std::string part_at_start() {
    std::lock_guard<std::mutex> lock(mu_);
    return part_at_start_;
  }

 private:
  static constexpr char kRelease[] =
      R"({"id":"g-4","sequence":4,"version":"4",)"
      R"("packages":{"windows":{"url":"https://x.invalid/p.zip","sha256":"ab","size":10}}})";
  static constexpr int64_t kExited = 0;
  static constexpr int64_t kDownload = 77;

  class Run final : public platform::Process {
   public:
    Run(ScriptedUpdater* updater, int64_t id) : updater_(updater), id_(id) {}
    int64_t Id() const override { return id_; }
    Result<uint32_t> Wait() override { return uint32_t{0}; }
    Status Kill() override {
      std::lock_guard<std::mutex> lock(updater_->mu_);
      updater_->killed_ = true;
      return OkStatus();
    }

   private:
    ScriptedUpdater* updater_;
    int64_t id_;
  };

  static void Write(const std::string& path, const std::string& text) {
    EXPECT_TRUE(platform::atomicWrite(platform::RealFileSystem(), path, text).ok());
  }
  void Answer(const std::string& document) { Write(result_, document); }

  const std::string part_;
  const std::vector<int64_t> part_sizes_;
  const bool stall_;
  std::string record_, final_record_;
  std::vector<std::string> record_texts_;
  std::string part_at_start_;
  std::mutex mu_;
  std::condition_variable polled_;
  std::vector<std::string> commands_;
  std::string result_;
  size_t polls_ = 0;
  bool killed_ = false;
};

class DownloadTest : public HostTest {
 protected:
  Host MakeHost(ScriptedUpdater& updater) {
    Settings settings{.work = work_, .game = JoinPath(game_dir_, "Glenvarrow.exe"), .sequence = 3};
    settings.limits.poll = std::chrono::milliseconds(1);
    return Host(settings, platform::RealFileSystem(), updater);
  }

  const std::string part_ = JoinPath(work_, "package.zip.part");
  const std::string record_ = JoinPath(work_, "package.zip.progress");
};

// The part file's size is polled; a size that stays put, and the total that the end reports
// again, are not reported twice.
TEST_F(DownloadTest, ReportsEachFigureOnce) {
  ScriptedUpdater updater(part_, {0, 0, 3, 3, 3, 7, 7, 10}, /*stall=*/false);
  Host host = MakeHost(updater);
  ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
  std::vector<std::pair<int64_t, int64_t>> reports;

  Status downloaded = host.Download([&](int64_t done, int64_t total) {
    reports.emplace_back(done, total);
    return true;
  });

  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message();
  EXPECT_EQ(reports,
            (std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {3, 10}, {7, 10}, {10, 10}}));
  // The probe of the game folder left nothing there.
  EXPECT_EQ(testing::SnapshotTree(game_dir_),
            (testing::TreeSnapshot{{"Glenvarrow.exe", "file:game"},
                                   {"GlenvarrowUpdater.exe", "file:updater v3"}}));
}

// A differential download reports the bytes fetched of those to fetch, from its progress
// record, with what it reused; the record and part file of the run it goes on from stay, the
// old record's figures unreported; a record that cannot be read leaves the last figures; a
// fall back to the whole package is watched through the part file again. The host removes the
// record once it has reported its final figures.
TEST_F(DownloadTest, ReportsADifferentialDownloadFromItsRecord) {
  const std::string old_record = R"({"fetch":8,"fetched":2,"reused":2})";
  const std::string whole = R"({"whole":true})";
  struct Case {
    std::string name;
    std::vector<int64_t> part_sizes;
    std::vector<std::string> records;
    std::string final_record;
    std::vector<std::pair<int64_t, int64_t>> reports;
    std::vector<int64_t> reused;  // as the callback read it, report by report
    int64_t reused_after = 0;
  };
  const std::vector<Case> cases = {
      {"goes on from an earlier run",
       {4, 4, 5, 7, 8},
       {"", R"({"fetch":3,"fetched":0,"reused":4})", R"({"fetch":3,"fetched":1,"reused":5})",
        "not json", R"({"fetch":3,"fetched":2,"reused":7})"},
       R"({"fetch":3,"fetched":3,"reused":7})",
       {{0, 3}, {1, 3}, {2, 3}, {3, 3}},
       {4, 5, 7, 7},
       7},
      {"falls back to the whole package",
       {4, 4, 0, 3, 10},
       {R"({"fetch":6,"fetched":0,"reused":4})", "", whole},
       whole,
       {{0, 6}, {0, 10}, {3, 10}, {10, 10}},
       {4, 0, 0, 0},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileOrDie(part_, "abcd");
    WriteFileOrDie(record_, old_record);
    ScriptedUpdater updater(part_, c.part_sizes, /*stall=*/false);
    updater.KeepRecord(record_, c.records, c.final_record);
    Host host = MakeHost(updater);
    ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
    std::vector<std::pair<int64_t, int64_t>> reports;
    std::vector<int64_t> reused;
    Status downloaded = host.Download([&](int64_t done, int64_t total) {
      reports.emplace_back(done, total);
      reused.push_back(host.reused());
      return true;
    });
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().message();
    EXPECT_EQ(updater.part_at_start(), "abcd");
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(reused, c.reused);
    EXPECT_EQ(host.reused(), c.reused_after);
    EXPECT_EQ(ReadFileOrMissing(record_), "<missing>");
  }
}

// A stalled download calls the progress callback no more, so the game cancels it from another
// thread; a cancel asked for before a download keeps that download from starting.
TEST_F(DownloadTest, CancelStopsAStalledDownloadFromAnotherThread) {
  ScriptedUpdater updater(part_, {4}, /*stall=*/true);
  Host host = MakeHost(updater);
  ASSERT_TRUE(host.Check("https://example.invalid/release").ok());
  std::vector<int64_t> reports;
  std::thread player([&] {
    updater.AwaitPolls(20);
    host.CancelDownload();
  });

  Status downloaded = host.Download([&](int64_t done, int64_t) {
    reports.push_back(done);
    return true;
  });
  player.join();

  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error().message(), kDownloadCancelled);
  EXPECT_TRUE(updater.killed());
  EXPECT_EQ(reports, std::vector<int64_t>{4});

  host.CancelDownload();
  downloaded = host.Download();
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error().message(), kDownloadCancelled);
  EXPECT_EQ(updater.commands(), (std::vector<std::string>{"check", "download"}));
}

}  // namespace
}  // namespace glv::host
