// Installs that die at every point of the swap and of the startup handshake, through real
// process deaths: a test-only build of the updater's driver stops at the chosen point and is
// killed (SIGKILL on Linux, TerminateProcess on Windows) together with whatever it started.
// Then the game's next start is played: the built updater's `recover`, run with the game's
// process id, must bring the install directory and the player data back byte for byte (or
// forward, when the new game had confirmed), a second `recover` must change nothing, and
// `clean` must remove exactly what its rule allows. Everything goes through the platform
// interfaces and the standard library, so the same cases run on Windows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "install/transaction.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/await.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;
using testing::Await;
using testing::InstallLayout;
using testing::LogLine;
using testing::ReadFileOrMissing;
using testing::SnapshotTree;
using testing::TreeSnapshot;
using testing::WriteFileOrDie;
using namespace std::chrono_literals;

constexpr char kInterruptedAndRestored[] =
    "update was interrupted; previous game and garden restored";
constexpr char kScribbled[] = "written by the new game";

// How the story ends once recover has run.
enum class Ending {
  kNotBegun,    // killed before phase "installing": nothing to recover
  kRolledBack,  // recover rolls back: everything as before the install
  kConfirmed,   // the new game had confirmed: recover completes the update
  kCompleted,   // killed after "complete" was saved: nothing to recover
};

struct Point {
  bool updater_existed;  // false: the installation had no GlenvarrowUpdater.exe before
  std::string at;        // where the install dies (see tests/crash/crash_install.cc)
  Ending ending;
};

// Every point of one install: after each rename it makes (the ready marker, the "installing"
// save, each item's one or two moves and its save, the "complete" save), and the two sides
// of the healthy marker's appearance.
std::vector<Point> PointsOf(bool updater_existed) {
  const int moves = 3 + 3 + (updater_existed ? 3 : 2);
  const int renames = 1 + 1 + moves + 1;
  std::vector<Point> points;
  for (int n = 1; n <= renames; ++n) {
    Ending ending = n == 1         ? Ending::kNotBegun
                    : n == renames ? Ending::kCompleted
                                   : Ending::kRolledBack;
    points.push_back({updater_existed, "rename:" + std::to_string(n), ending});
  }
  points.push_back({updater_existed, "healthy:absent", Ending::kRolledBack});
  points.push_back({updater_existed, "healthy:present", Ending::kConfirmed});
  return points;
}

void PrintTo(const Point& point, std::ostream* out) {
  *out << (point.updater_existed ? "all files existed, " : "no updater before, ") << point.at;
}

std::vector<Point> AllPoints() {
  std::vector<Point> points = PointsOf(true);
  for (const Point& p : PointsOf(false)) points.push_back(p);
  return points;
}

std::string PointName(const ::testing::TestParamInfo<Point>& info) {
  std::string name =
      (info.param.updater_existed ? "AllFilesExisted_" : "NoUpdaterBefore_") + info.param.at;
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  return name;
}

struct Outcome {
  uint32_t exit_code = 99;
  std::string document;
};

class CrashFixture : public ::testing::Test {
 protected:
  platform::Processes& processes_ = platform::RealProcesses();

  // Runs the built updater to its end, the result document going to a file.
  Outcome Updater(std::vector<std::string> args) {
    const std::string result = tmp_.Sub("result.json");
    fs::remove(result);
    args.insert(args.end(), {"-result", result});
    Result<std::unique_ptr<platform::Process>> started = processes_.Start(GLV_UPDATER_PATH, args);
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) return {};
    Result<uint32_t> exit = (*started)->Wait();
    EXPECT_TRUE(exit.ok()) << exit.error().message();
    return {exit.ok() ? *exit : 99, ReadFileOrMissing(result)};
  }

  // The game as it starts after the crash: it runs until the ready marker appears. A copy of
  // the stand-in outside the install directory, since between the two moves of
  // Glenvarrow.exe there is no game there to start.
  std::unique_ptr<platform::Process> StartGameAfterCrash(const std::string& work) {
    const std::string dir = tmp_.Sub("launcher");
    fs::create_directories(dir);
    const std::string program =
        JoinPath(dir, fs::path(GLV_GLENVARROW_STANDIN_GAME_PATH).filename().string());
    fs::copy_file(GLV_GLENVARROW_STANDIN_GAME_PATH, program, fs::copy_options::skip_existing);
    WriteFileOrDie(JoinPath(dir, "standin.cfg"), "ready " + JoinPath(work, "ready") + "\n");
    Result<std::unique_ptr<platform::Process>> started = processes_.Start(program, {});
    EXPECT_TRUE(started.ok()) << started.error().message();
    return started.ok() ? std::move(started).value() : nullptr;
  }

  // Runs an install of `layout` with its previous game running, and kills it at `point`.
  void CrashInstall(InstallLayout& layout, const std::string& point) {
    layout.StartPreviousGame();
    const std::string reached = tmp_.Sub("reached");
    fs::remove(reached);
    Result<std::unique_ptr<platform::Process>> crashing =
        processes_.Start(GLV_CRASH_INSTALL_PATH, {point, reached, "install", "-work", layout.work,
                                                  "-parent", std::to_string(layout.opts.parent)});
    ASSERT_TRUE(crashing.ok()) << crashing.error().message();
    const int64_t crashing_id = (*crashing)->Id();
    EXPECT_TRUE(
        Await([&] { return fs::exists(reached) || !processes_.processAlive(crashing_id); }));
    const bool was_reached = fs::exists(reached);
    ASSERT_TRUE((*crashing)->Kill().ok());
    (*crashing)->Wait().status().Ignore();
    ASSERT_TRUE(was_reached) << "the install ended before " << point;
    // The previous game exited when it was asked to, before the crash.
    ASSERT_TRUE(layout.previous_game()->Wait().ok());
  }

  // The game's next start after a crash: the marker of the interrupted install goes first,
  // then recover runs with the game's process id.
  Outcome RecoverAfterCrash(const InstallLayout& layout) {
    fs::remove(JoinPath(layout.work, "ready"));
    std::unique_ptr<platform::Process> game = StartGameAfterCrash(layout.work);
    if (game == nullptr) return {};
    // As the game runs it, naming itself: between the two moves of Glenvarrow.exe there is
    // no file at that path.
    Outcome recovered =
        Updater({"recover", "-work", layout.work, "-parent", std::to_string(game->Id()),
                 "-executable", layout.opts.executable});
    game->Kill().Ignore();
    game->Wait().status().Ignore();
    return recovered;
  }

  testing::TempDir tmp_;
};

class CrashTest : public CrashFixture, public ::testing::WithParamInterface<Point> {};

TEST_P(CrashTest, RecoverRestoresByteForByteAndCleanRemovesOnlyWhatTheRuleAllows) {
  const Point& point = GetParam();
  InstallLayout layout;
  if (!point.updater_existed) {
    fs::remove(layout.plan.items[1].target);
    layout.plan.items[1].existed = false;
    layout.SavePlan();
  }
  const std::string& work = layout.work;
  // One stand-in plays the previous game (it exits once asked to) and the new one (it
  // touches the player's files, then confirms, or never does).
  layout.Configure({
      "ready " + JoinPath(work, "ready"),
      point.at == "healthy:absent" ? "ack never-confirm" : "ack confirm",
      "write " + JoinPath(layout.data, "save.json") + " " + kScribbled,
      "write " + JoinPath(layout.data, "multiplayer.cfg") + " " + kScribbled,
  });
  const TreeSnapshot old_game = layout.GameTree();
  const TreeSnapshot old_data = layout.DataTree();
  const TreeSnapshot new_game = SnapshotTree(JoinPath(layout.staging, "new"));
  TreeSnapshot new_data = old_data;
  new_data["save.json"] = new_data["multiplayer.cfg"] = std::string("file:") + kScribbled;

  // The install, and its death at the chosen point.
  CrashInstall(layout, point.at);
  if (HasFatalFailure()) return;

  const size_t starts_before = layout.LogLines().size();
  Outcome recovered = RecoverAfterCrash(layout);

  TreeSnapshot game_after = old_game, data_after = old_data;
  switch (point.ending) {
    case Ending::kNotBegun:
      EXPECT_EQ(recovered.document, R"({"ok":true,"recovery":"nothing to do"})");
      EXPECT_EQ(recovered.exit_code, 0u);
      EXPECT_EQ(layout.Journal().phase, "prepared");
      break;
    case Ending::kRolledBack:
      EXPECT_EQ(recovered.document,
                std::string(R"({"error":")") + kInterruptedAndRestored + R"(","ok":false})");
      EXPECT_EQ(recovered.exit_code, 1u);
      EXPECT_EQ(ReadFileOrMissing(JoinPath(work, "error.txt")), kInterruptedAndRestored);
      EXPECT_EQ(layout.Journal().phase, "recovered");
      // The restored game is started with the recovery arguments.
      EXPECT_TRUE(Await([&] {
        return layout.LogLines().size() > starts_before &&
               layout.LogLines().back() == LogLine({"--", "--update-recovered"});
      }));
      break;
    case Ending::kConfirmed:
      EXPECT_EQ(recovered.document, R"({"ok":true,"recovery":"complete"})");
      EXPECT_EQ(recovered.exit_code, 0u);
      EXPECT_EQ(layout.Journal().phase, "complete");
      // The game that exited for recover comes back as the player started it.
      EXPECT_TRUE(Await([&] {
        return layout.LogLines().size() > starts_before && layout.LogLines().back().empty();
      }));
      game_after = new_game;
      data_after = new_data;
      break;
    case Ending::kCompleted:
      EXPECT_EQ(recovered.document, R"({"ok":true,"recovery":"nothing to do"})");
      EXPECT_EQ(recovered.exit_code, 0u);
      EXPECT_EQ(layout.Journal().phase, "complete");
      game_after = new_game;
      data_after = new_data;
      break;
  }
  EXPECT_EQ(layout.GameTree(), game_after);
  EXPECT_EQ(layout.DataTree(), data_after);

  // A second recover finds nothing to do and changes nothing.
  const std::string journal = ReadFileOrMissing(JoinPath(work, "transaction.json"));
  const TreeSnapshot staging = SnapshotTree(layout.staging);
  Outcome again =
      Updater({"recover", "-work", work, "-parent", std::to_string(platform::CurrentProcessId())});
  EXPECT_EQ(again.document, R"({"ok":true,"recovery":"nothing to do"})");
  EXPECT_EQ(again.exit_code, 0u);
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work, "transaction.json")), journal);
  EXPECT_EQ(layout.GameTree(), game_after);
  EXPECT_EQ(layout.DataTree(), data_after);
  EXPECT_EQ(SnapshotTree(layout.staging), staging);

  // clean: after a full rollback or a completed update the staging directory goes; before the
  // swap began it stays as it is. The game and the player data are never touched.
  Outcome cleaned = Updater({"clean", "-work", work, "-executable", layout.opts.executable});
  EXPECT_EQ(cleaned.document, R"({"ok":true})");
  EXPECT_EQ(cleaned.exit_code, 0u);
  if (point.ending == Ending::kNotBegun) {
    EXPECT_EQ(SnapshotTree(layout.staging), staging);
  } else {
    EXPECT_FALSE(fs::exists(layout.staging));
  }
  EXPECT_EQ(layout.GameTree(), game_after);
  EXPECT_EQ(layout.DataTree(), data_after);
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, CrashTest, ::testing::ValuesIn(AllPoints()), PointName);

// An install dies in the middle of the swap, then a copy in the player-data backup goes (a
// disk cleaner, a virus scanner): the player's live file is the only one left. recover keeps
// it, and says that this step needs help rather than that everything was restored.
TEST_F(CrashFixture, PlayerFileWhoseBackupCopyIsGoneStays) {
  for (const char* name : {"save.json", "settings.cfg"}) {
    SCOPED_TRACE(name);
    InstallLayout layout;
    layout.Configure({"ready " + JoinPath(layout.work, "ready")});
    const TreeSnapshot old_game = layout.GameTree();
    const TreeSnapshot old_data = layout.DataTree();
    CrashInstall(layout, "rename:3");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::remove(JoinPath(layout.player_data_backup, name)));

    Outcome recovered = RecoverAfterCrash(layout);
    const std::string message = "update was interrupted; recovery needs help: missing backup of " +
                                JoinPath(layout.data, name) +
                                "; backups: " + layout.player_data_backup;
    EXPECT_EQ(recovered.document, json::Writer()
                                      .BeginObject()
                                      .Key("error")
                                      .String(message)
                                      .Key("ok")
                                      .Bool(false)
                                      .EndObject()
                                      .Take());
    EXPECT_EQ(recovered.exit_code, 1u);
    EXPECT_EQ(layout.Journal().phase, "recovered");
    EXPECT_EQ(layout.GameTree(), old_game);
    EXPECT_EQ(layout.DataTree(), old_data);
  }
}

}  // namespace
}  // namespace glv
