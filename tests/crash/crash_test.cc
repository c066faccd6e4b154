// Installs that die at every change they make to a directory's entries, in an install whose
// new game confirms and in one whose new game exits early (so that its rollback dies at each
// of its own changes too), through real process deaths: a test-only build of the updater's
// driver stops just before the chosen change and is killed (SIGKILL on Linux,
// TerminateProcess on Windows) together with whatever it started. At that instant the install
// directory must hold a whole Glenvarrow.exe, the previous one or the new one. Then the
// game's next start is played with that very executable: the built updater's `recover`, run
// with the game's process id, must bring the install directory and the player data back byte
// for byte (or forward, when the new game had confirmed) without asking for help, a second
// `recover` must change nothing, and `clean` must remove exactly what its rule allows.
// Everything goes through the platform interfaces and the standard library, so the same cases
// run on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "records/transaction.h"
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
using namespace std::chrono_literals;

constexpr char kInterruptedAndRestored[] =
    "update was interrupted; previous game and garden restored";
constexpr char kScribbled[] = "written by the new game";

// How the new game of the install behaves.
enum class Story {
  kConfirmed,   // it confirms its start: the install completes
  kRolledBack,  // it writes to the player's files and exits early: the install rolls back
};

struct Point {
  Story run;
  bool updater_existed;  // false: the installation had no GlenvarrowUpdater.exe before
  std::string at;        // where the install dies (see tests/crash/crash_install.cc)
};

// Every change that one run makes to a directory's entries, in order, as glv-crash-install
// traces them: the workspace W in the data directory D, the install directory G and its
// staging directory S. This is the order of the swap: each previous file gets a second name
// in S before its new file is renamed over it, and the rollback renames a second name of
// each backup back over its target, keeping the backups.
std::vector<std::string> ChangesOf(Story run, bool updater_existed) {
  std::vector<std::string> changes;
  auto add = [&changes](const std::string& change) { changes.push_back(change); };
  auto write = [&add](const std::string& file) {
    add("create W/" + file + ".tmp");
    add("rename W/" + file + ".tmp W/" + file);
  };
  const std::vector<std::string> names(records::kGameFiles.begin(), records::kGameFiles.end());
  auto existed = [updater_existed](size_t k) { return k != 1 || updater_existed; };
  add("mkdir W");
  write("ready");
  // What an earlier attempt of the same plan may have left.
  add("remove S/player-data");
  add("remove S/rolled-back");
  add("mkdir S/player-data");
  add("create S/player-data/save.json");
  add("create S/player-data/settings.cfg");
  add("create S/player-data/existed.json");
  write("transaction.json");
  for (size_t k = 0; k < names.size(); ++k) {
    if (existed(k)) add("link G/" + names[k] + " S/previous-" + std::to_string(k));
    add("rename S/new/" + names[k] + " G/" + names[k]);
    write("transaction.json");
  }
  if (run == Story::kConfirmed) {
    write("transaction.json");
    return changes;
  }
  // Why the install is rolled back, before anything moves back.
  write("rollback.json");
  add("remove W/healthy");
  for (size_t k = names.size(); k-- > 0;) {
    const std::string backup = "S/previous-" + std::to_string(k);
    if (!existed(k)) {
      add("remove G/" + names[k]);
      continue;
    }
    add("remove " + backup + ".restore");
    add("link " + backup + " " + backup + ".restore");
    add("rename " + backup + ".restore G/" + names[k]);
  }
  add("create D/save.json");
  add("create D/settings.cfg");
  add("remove D/multiplayer.cfg");
  add("create S/rolled-back");
  write("transaction.json");
  // The backups that are second names of the restored files, once the journal says so.
  for (size_t k = names.size(); k-- > 0;) {
    if (existed(k)) add("remove S/previous-" + std::to_string(k));
  }
  write("error.txt");
  return changes;
}

std::vector<Point> AllPoints() {
  std::vector<Point> points;
  for (Story run : {Story::kConfirmed, Story::kRolledBack}) {
    for (bool updater_existed : {true, false}) {
      const size_t changes = ChangesOf(run, updater_existed).size();
      for (size_t n = 1; n <= changes; ++n) {
        points.push_back({run, updater_existed, "change:" + std::to_string(n)});
      }
      // The two sides of the healthy marker's appearance; "absent" with a new game that
      // never confirms.
      points.push_back(
          {run, updater_existed, run == Story::kConfirmed ? "healthy:present" : "healthy:absent"});
    }
  }
  return points;
}

std::vector<Point> TracedRuns() {
  std::vector<Point> runs;
  for (Story run : {Story::kConfirmed, Story::kRolledBack}) {
    for (bool updater_existed : {true, false}) runs.push_back({run, updater_existed, "trace"});
  }
  return runs;
}

void PrintTo(const Point& point, std::ostream* out) {
  *out << (point.run == Story::kConfirmed ? "confirmed, " : "rolled back, ")
       << (point.updater_existed ? "all files existed, " : "no updater before, ") << point.at;
}

std::string PointName(const ::testing::TestParamInfo<Point>& info) {
  std::string name =
      std::string(info.param.run == Story::kConfirmed ? "Confirmed_" : "RolledBack_") +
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

class CrashTest : public ::testing::TestWithParam<Point> {
 protected:
  platform::Processes& processes_ = platform::RealProcesses();

  // The installation, with its stand-in game set to play `run`: the previous game exits once
  // asked to; the new game touches the player's files, then confirms, exits early or never
  // confirms. A game that confirms exits too: no program outlives the test holding its output.
  void Prepare(Story run, bool updater_existed, const char* ack) {
    if (!updater_existed) {
      fs::remove(layout_.plan.items[1].target);
      layout_.plan.items[1].existed = false;
      layout_.SavePlan();
    }
    layout_.Configure({
        "ready " + JoinPath(layout_.work, "ready"),
        // A game that the updater starts last may look for the marker only once the test has
        // removed its directory: it gives up soon rather than hold the test's output.
        "linger 5000",
        ack != nullptr             ? ack
        : run == Story::kConfirmed ? "ack confirm-exit"
                                   : "ack exit-early 3",
        "write " + JoinPath(layout_.data, "save.json") + " " + kScribbled,
        "write " + JoinPath(layout_.data, "multiplayer.cfg") + " " + kScribbled,
    });
  }

  // Starts glv-crash-install for `install` at `point`, the previous game running, and
  // returns once it has reached the point (and was killed) or has ended by itself.
  bool InstallUntil(const std::string& point) {
    layout_.StartPreviousGame();
    const std::string reached = tmp_.Sub("reached");
    fs::remove(reached);
    Result<std::unique_ptr<platform::Process>> crashing =
        processes_.Start(GLV_CRASH_INSTALL_PATH, {point, reached, "install", "-work", layout_.work,
                                                  "-parent", std::to_string(layout_.opts.parent)});
    EXPECT_TRUE(crashing.ok()) << crashing.error().message();
    if (!crashing.ok()) return false;
    const int64_t id = (*crashing)->Id();
    // A trace is written all along; the run is over when the process is.
    const bool tracing = point == "trace";
    EXPECT_TRUE(
        Await([&] { return (!tracing && fs::exists(reached)) || !processes_.processAlive(id); }));
    const bool stopped_there = !tracing && fs::exists(reached);
    (*crashing)->Kill().Ignore();
    (*crashing)->Wait().status().Ignore();
    trace_ = ReadFileOrMissing(reached);
    return stopped_there;
  }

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

  // The trace with the layout's directories as the letters of ChangesOf, one entry per line.
  std::vector<std::string> TraceLines() const {
    std::vector<std::string> lines;
    std::istringstream in(trace_);
    for (std::string line; std::getline(in, line);) {
      for (auto [dir, letter] : {std::pair{layout_.staging, "S"},
                                 {layout_.game, "G"},
                                 {layout_.work, "W"},
                                 {layout_.data, "D"}}) {
        for (size_t at; (at = line.find(dir)) != std::string::npos;)
          line.replace(at, dir.size(), letter);
      }
      for (char& c : line) {
        if (c == '\\') c = '/';
      }
      lines.push_back(line);
    }
    return lines;
  }

  testing::TempDir tmp_;
  InstallLayout layout_;
  std::string trace_;
};

using ChangeOrderTest = CrashTest;

TEST_P(ChangeOrderTest, ChangesComeInTheDesignedOrder) {
  const Point& run = GetParam();
  Prepare(run.run, run.updater_existed, nullptr);
  InstallUntil("trace");
  EXPECT_EQ(TraceLines(), ChangesOf(run.run, run.updater_existed));
}

INSTANTIATE_TEST_SUITE_P(EveryRun, ChangeOrderTest, ::testing::ValuesIn(TracedRuns()), PointName);

using CrashAtTest = CrashTest;

TEST_P(CrashAtTest, GameIsAlwaysThereAndRecoverEndsWithOneWholeVersion) {
  const Point& point = GetParam();
  Prepare(point.run, point.updater_existed,
          point.at == "healthy:absent" ? "ack never-confirm" : nullptr);
  const std::string& work = layout_.work;
  const TreeSnapshot old_game = layout_.GameTree();
  const TreeSnapshot old_data = layout_.DataTree();
  const TreeSnapshot new_game = SnapshotTree(JoinPath(layout_.staging, "new"));
  TreeSnapshot new_data = old_data;
  new_data["save.json"] = new_data["multiplayer.cfg"] = std::string("file:") + kScribbled;

  ASSERT_TRUE(InstallUntil(point.at)) << "the install ended before " << point.at;
  // The previous game exited when it was asked to, before the crash; killed before it was
  // asked, the install leaves it running, and the player quits it.
  if (fs::exists(JoinPath(work, "ready"))) {
    ASSERT_TRUE(layout_.previous_game()->Wait().ok());
  } else {
    layout_.previous_game()->Kill().Ignore();
    layout_.previous_game()->Wait().status().Ignore();
  }

  // At every instant a whole game: the previous one or the new one.
  const TreeSnapshot game_now = layout_.GameTree();
  ASSERT_TRUE(game_now.contains("Glenvarrow.exe")) << "no game to start";
  EXPECT_TRUE(game_now.at("Glenvarrow.exe") == old_game.at("Glenvarrow.exe") ||
              game_now.at("Glenvarrow.exe") == new_game.at("Glenvarrow.exe"));

  // What the disk says the kill left, and so how the story must end.
  const records::transaction left = layout_.Journal();
  const bool confirmed = fs::exists(layout_.healthy) &&
                         std::all_of(left.items.begin(), left.items.end(),
                                     [](const records::item& it) { return it.installed; });
  EXPECT_NE(left.phase, point.run == Story::kConfirmed ? "recovered" : "complete");
  // The rollback had restored everything when it died, and only its journal's save was left.
  const bool rolled_back = fs::exists(JoinPath(layout_.staging, "rolled-back"));

  // The player's next start, with the Glenvarrow.exe that is there: the marker of the
  // interrupted install goes first, then recover, which asks this game to exit.
  fs::remove(JoinPath(work, "ready"));
  const size_t starts_before = layout_.LogLines().size();
  Result<std::unique_ptr<platform::Process>> game = processes_.Start(layout_.opts.executable, {});
  ASSERT_TRUE(game.ok()) << game.error().message();
  EXPECT_TRUE(Await([&] { return layout_.LogLines().size() > starts_before; }));
  const size_t started = layout_.LogLines().size();
  // As the game runs it, naming itself.
  const std::vector<std::string> recover = {"recover",
                                            "-work",
                                            work,
                                            "-parent",
                                            std::to_string((*game)->Id()),
                                            "-executable",
                                            layout_.opts.executable};
  Outcome recovered = Updater(recover);
  (*game)->Kill().Ignore();
  (*game)->Wait().status().Ignore();

  TreeSnapshot game_after = old_game, data_after = old_data;
  if (left.phase == "prepared" || left.phase == "recovered") {
    EXPECT_EQ(recovered.document, R"({"ok":true,"recovery":"nothing to do"})");
    EXPECT_EQ(recovered.exit_code, 0u);
    EXPECT_EQ(layout_.Journal().phase, left.phase);
  } else if (left.phase == "complete") {
    EXPECT_EQ(recovered.document, R"({"ok":true,"recovery":"nothing to do"})");
    EXPECT_EQ(recovered.exit_code, 0u);
    game_after = new_game;
    data_after = new_data;
  } else if (confirmed) {
    EXPECT_EQ(recovered.document, R"({"ok":true,"recovery":"complete"})");
    EXPECT_EQ(recovered.exit_code, 0u);
    EXPECT_EQ(layout_.Journal().phase, "complete");
    // The game that exited for recover comes back as the player started it.
    EXPECT_TRUE(Await(
        [&] { return layout_.LogLines().size() > started && layout_.LogLines().back().empty(); }));
    game_after = new_game;
    data_after = new_data;
  } else if (rolled_back) {
    ASSERT_EQ(left.phase, "installing");
    // The game runs on the restored files: nothing is handed over, moved or copied again.
    EXPECT_EQ(recovered.document, R"({"ok":true,"recovery":"rollback recorded"})");
    EXPECT_EQ(recovered.exit_code, 0u);
    EXPECT_EQ(layout_.Journal().phase, "recovered");
    EXPECT_EQ(layout_.LogLines().size(), started);
    EXPECT_EQ(ReadFileOrMissing(JoinPath(work, "ready")), "<missing>");
  } else {
    ASSERT_EQ(left.phase, "installing");
    EXPECT_EQ(recovered.document,
              std::string(R"({"error":")") + kInterruptedAndRestored + R"(","ok":false})");
    EXPECT_EQ(recovered.exit_code, 1u);
    EXPECT_EQ(ReadFileOrMissing(JoinPath(work, "error.txt")), kInterruptedAndRestored);
    EXPECT_EQ(layout_.Journal().phase, "recovered");
    // The restored game is started with the recovery arguments.
    EXPECT_TRUE(Await([&] {
      return layout_.LogLines().size() > started &&
             layout_.LogLines().back() == LogLine({"--", "--update-recovered"});
    }));
  }
  EXPECT_EQ(layout_.GameTree(), game_after);
  EXPECT_EQ(layout_.DataTree(), data_after);

  // A second recover finds nothing to do and changes nothing.
  const std::string journal = ReadFileOrMissing(JoinPath(work, "transaction.json"));
  const TreeSnapshot staging = SnapshotTree(layout_.staging);
  Outcome again = Updater(recover);
  EXPECT_EQ(again.document, R"({"ok":true,"recovery":"nothing to do"})");
  EXPECT_EQ(again.exit_code, 0u);
  EXPECT_EQ(ReadFileOrMissing(JoinPath(work, "transaction.json")), journal);
  EXPECT_EQ(layout_.GameTree(), game_after);
  EXPECT_EQ(layout_.DataTree(), data_after);
  EXPECT_EQ(SnapshotTree(layout_.staging), staging);

  // clean: after a rollback or a completed update the staging directory goes, the backups
  // that rollback kept included; before the swap began it stays as it is. The game and the
  // player data are never touched.
  Outcome cleaned = Updater({"clean", "-work", work, "-executable", layout_.opts.executable});
  EXPECT_EQ(cleaned.document, R"({"ok":true})");
  EXPECT_EQ(cleaned.exit_code, 0u);
  if (left.phase == "prepared") {
    EXPECT_EQ(SnapshotTree(layout_.staging), staging);
  } else {
    EXPECT_FALSE(fs::exists(layout_.staging));
  }
  EXPECT_EQ(layout_.GameTree(), game_after);
  EXPECT_EQ(layout_.DataTree(), data_after);
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, CrashAtTest, ::testing::ValuesIn(AllPoints()), PointName);

// An install killed mid-swap, then a copy of the player's file taken from the backup (a disk
// cleaner, a virus scanner): the player's live file is the only one left. recover keeps it and
// asks for help, where it used to delete it and report everything restored.
class PlayerDataCrashTest : public CrashTest {
 protected:
  void ExpectKeptWhenItsCopyIsGone(const std::string& name) {
    // Just before the second game file's new version moves in.
    const std::vector<std::string> changes = ChangesOf(Story::kRolledBack, true);
    const auto mid_swap = std::find(changes.begin(), changes.end(),
                                    "rename S/new/GlenvarrowUpdater.exe G/GlenvarrowUpdater.exe");
    ASSERT_NE(mid_swap, changes.end());
    const std::string point = "change:" + std::to_string(mid_swap - changes.begin() + 1);
    Prepare(Story::kRolledBack, true, nullptr);
    const TreeSnapshot old_game = layout_.GameTree();
    const TreeSnapshot old_data = layout_.DataTree();
    ASSERT_TRUE(InstallUntil(point)) << "the install ended before " << point;
    ASSERT_TRUE(layout_.previous_game()->Wait().ok());
    ASSERT_TRUE(fs::remove(JoinPath(layout_.player_data_backup, name)));

    fs::remove(JoinPath(layout_.work, "ready"));
    Result<std::unique_ptr<platform::Process>> game = processes_.Start(layout_.opts.executable, {});
    ASSERT_TRUE(game.ok()) << game.error().message();
    Outcome recovered =
        Updater({"recover", "-work", layout_.work, "-parent", std::to_string((*game)->Id()),
                 "-executable", layout_.opts.executable});
    (*game)->Kill().Ignore();
    (*game)->Wait().status().Ignore();

    const std::string message = "update was interrupted; recovery needs help: missing backup of " +
                                JoinPath(layout_.data, name) +
                                "; backups: " + layout_.player_data_backup;
    EXPECT_EQ(recovered.document, json::Writer()
                                      .BeginObject()
                                      .Key("error")
                                      .String(message)
                                      .Key("ok")
                                      .Bool(false)
                                      .EndObject()
                                      .Take());
    EXPECT_EQ(recovered.exit_code, 1u);
    EXPECT_EQ(layout_.Journal().phase, "recovered");
    EXPECT_EQ(layout_.GameTree(), old_game);
    EXPECT_EQ(layout_.DataTree(), old_data);
  }
};

TEST_F(PlayerDataCrashTest, SaveWhoseBackupCopyIsGoneStays) {
  ExpectKeptWhenItsCopyIsGone("save.json");
}

TEST_F(PlayerDataCrashTest, SettingsWhoseBackupCopyIsGoneStays) {
  ExpectKeptWhenItsCopyIsGone("settings.cfg");
}

}  // namespace
}  // namespace glv
