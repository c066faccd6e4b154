// recover in-process over a real installation on disk: what it leaves alone, how it completes
// a confirmed install, and how it reads moves that the journal had not recorded yet. The
// crash tests under tests/crash/ reach the same states through real process deaths.
#include "install/recover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "install/player_data.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "records/transaction.h"
#include "support/faulty_file_system.h"
#include "support/faulty_processes.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::install {
namespace {

namespace fs = std::filesystem;
using glv::testing::FaultyProcesses;
using glv::testing::InstallLayout;
using glv::testing::ReadFileOrMissing;
using glv::testing::TreeSnapshot;
using platform::JoinPath;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

struct RecoverRun {
  InstallLayout layout;
  FaultyProcesses processes{platform::RealProcesses()};
  platform::Env env{&platform::RealFileSystem(), nullptr, &processes};

  // The game at its start: it runs until the ready marker appears.
  void StartGame() {
    layout.Configure({"ready " + JoinPath(layout.work, "ready")});
    layout.StartPreviousGame();
  }

  Result<std::string> Recover() {
    return recover(layout.opts, env, {.exit_wait = 20s, .startup_wait = 20s, .poll = 10ms});
  }

  void BackUpPlayerData() {
    Status backed_up = install::BackUpPlayerData(*env.fs, layout.data, layout.player_data_backup);
    ASSERT_TRUE(backed_up.ok()) << backed_up.error().message();
  }

  // Moves item `k` as an earlier updater's two-step swap did (the target moved to its
  // backup, then the source moved in); `recorded` also sets its flag in the plan.
  void Move(size_t k, bool recorded) {
    const records::item& it = layout.plan.items[k];
    if (it.existed) fs::rename(it.target, it.backup);
    fs::rename(it.source, it.target);
    if (recorded) layout.plan.items[k].installed = true;
  }

  // Item `k` as the install swaps it: the backup a second name of the target, then the source
  // renamed over the target.
  void Swap(size_t k, bool recorded) {
    const records::item& it = layout.plan.items[k];
    if (it.existed) fs::create_hard_link(it.target, it.backup);
    fs::rename(it.source, it.target);
    if (recorded) layout.plan.items[k].installed = true;
  }

  // Item `k` as rollback restores it: a second name of the backup renamed over the target.
  void Restore(size_t k) {
    const records::item& it = layout.plan.items[k];
    fs::create_hard_link(it.backup, it.backup + ".restore");
    fs::rename(it.backup + ".restore", it.target);
  }

  std::vector<std::vector<std::string>> StartedArgs() const {
    std::vector<std::vector<std::string>> args;
    for (const auto& start : processes.started()) args.push_back(start.args);
    return args;
  }
};

TEST(RecoverTest, NothingToDoOutsidePhaseInstallingAndNothingIsWritten) {
  struct Case {
    const char* name;
    const char* phase;  // null: no journal at all
  } cases[] = {
      {"no journal", nullptr},    {"prepared", "prepared"},     {"complete", "complete"},
      {"recovered", "recovered"}, {"other case", "Installing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverRun run;
    const std::string journal_path = JoinPath(run.layout.work, "transaction.json");
    if (c.phase == nullptr) {
      fs::remove(journal_path);
    } else {
      run.layout.plan.phase = c.phase;
      run.layout.SavePlan();
    }
    const std::string journal = ReadFileOrMissing(journal_path);
    const TreeSnapshot game = run.layout.GameTree();
    const TreeSnapshot data = run.layout.DataTree();
    run.layout.opts.parent = 0;  // not even looked at

    Result<std::string> result = run.Recover();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, "nothing to do");
    EXPECT_EQ(ReadFileOrMissing(journal_path), journal);
    EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.work, "ready")), "<missing>");
    EXPECT_EQ(run.layout.GameTree(), game);
    EXPECT_EQ(run.layout.DataTree(), data);
    EXPECT_TRUE(run.processes.started().empty());
  }
}

// Points the journal at a game in `<data>/other`, with every path in the shape that prepare
// writes for it, and files at its targets (one of them a whole tree) and no sources.
void AnotherGamesJournal(InstallLayout& l) {
  const std::string other = JoinPath(l.data, "other");
  fs::create_directories(JoinPath(JoinPath(other, "Glenvarrow.pck"), "maps"));
  glv::testing::WriteFileOrDie(JoinPath(JoinPath(other, "Glenvarrow.pck"), "maps/a.map"), "map");
  glv::testing::WriteFileOrDie(JoinPath(other, "Glenvarrow.exe"), "another game");
  l.plan.items = records::PlanItems(other, JoinPath(other, ".glenvarrow-update-1"));
  l.plan.items[2].existed = true;  // as prepare finds an installed game
  l.plan.executable = JoinPath(other, "Glenvarrow.exe");
}

TEST(RecoverTest, RefusesLikeInstallBeforeTheHandOver) {
  struct Case {
    const char* name;
    bool game_running;                          // else there is no game process to hand over from
    std::function<void(InstallLayout&)> craft;  // a journal that prepare never writes
    const char* expected;
  } cases[] = {
      {"no game process", false, nullptr, "missing game process"},
      {"no items", true, [](InstallLayout& l) { l.plan.items.clear(); },
       "update journal does not match this workspace"},
      // Rollback would delete this tree and start the program named as the game.
      {"a tree outside the game as a target", true,
       [](InstallLayout& l) {
         fs::create_directories(JoinPath(l.data, "photos"));
         glv::testing::WriteFileOrDie(JoinPath(JoinPath(l.data, "photos"), "cat.jpg"), "cat");
         l.plan.items[0].target = JoinPath(l.data, "photos");
         l.plan.items[0].installed = true;
         l.plan.executable = JoinPath(l.data, "Glenvarrow.exe");
       },
       "update journal does not match this workspace"},
      // Every shape right, but for another game directory, where nothing was installed: its
      // files would count as moved in, and go.
      {"another game's journal, this game named by -executable", true,
       [](InstallLayout& l) { AnotherGamesJournal(l); }, "update journal belongs to another game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverRun run;
    if (c.game_running) run.StartGame();
    run.layout.plan.phase = "installing";
    if (c.craft) c.craft(run.layout);
    run.layout.SavePlan();
    const std::string journal = ReadFileOrMissing(JoinPath(run.layout.work, "transaction.json"));
    const TreeSnapshot data = glv::testing::SnapshotTree(run.layout.data);
    // The running game's own log is its business.
    auto game_tree = [&run] {
      return glv::testing::SnapshotTree(run.layout.game, {"standin.log"});
    };
    const TreeSnapshot game = game_tree();
    Result<std::string> result = run.Recover();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.expected);
    EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.work, "transaction.json")), journal);
    EXPECT_EQ(glv::testing::SnapshotTree(run.layout.data), data);
    EXPECT_EQ(game_tree(), game);
    EXPECT_TRUE(run.processes.started().empty());
  }
}

TEST(RecoverTest, GameThatDoesNotExitCancelsAndChangesNothing) {
  RecoverRun run;
  run.layout.Configure({"ready " + JoinPath(run.layout.work, "never")});
  run.layout.StartPreviousGame();
  run.layout.plan.phase = "installing";
  run.layout.SavePlan();
  const TreeSnapshot game = run.layout.GameTree();
  Result<std::string> result =
      recover(run.layout.opts, run.env, {.exit_wait = 200ms, .startup_wait = 1s, .poll = 10ms});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "game did not exit; update cancelled");
  EXPECT_EQ(run.layout.Journal().phase, "installing");
  EXPECT_EQ(run.layout.GameTree(), game);
}

// The new game confirmed before the install died: the update stands, and the game that was
// asked to exit comes back as the player started it.
TEST(RecoverTest, ConfirmedInstallIsCompleted) {
  RecoverRun run;
  run.StartGame();
  fs::create_directory(run.layout.player_data_backup);
  for (size_t k = 0; k < 3; ++k) run.Move(k, true);
  run.layout.plan.phase = "installing";
  run.layout.SavePlan();
  glv::testing::WriteFileOrDie(run.layout.healthy, "");
  const TreeSnapshot game = run.layout.GameTree();
  const TreeSnapshot data = run.layout.DataTree();

  Result<std::string> result = run.Recover();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, "complete");
  records::transaction journal = run.layout.Journal();
  EXPECT_EQ(journal.phase, "complete");
  EXPECT_EQ(records::TransactionJson(journal), [&] {
    records::transaction expected = run.layout.plan;
    expected.phase = "complete";
    return records::TransactionJson(expected);
  }());
  EXPECT_EQ(run.layout.GameTree(), game);
  EXPECT_EQ(run.layout.DataTree(), data);
  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.work, "ready")), "ready");
  EXPECT_THAT(run.StartedArgs(), ElementsAre(std::vector<std::string>{}));
}

// What the journal says, and what the disk says about moves it had not recorded yet. Every
// case ends with the game and the player data exactly as before the install.
TEST(RecoverTest, RollsBackFromTheJournalAndTheTracesOfUnrecordedMoves) {
  struct Case {
    const char* name;
    bool updater_existed;  // false: GlenvarrowUpdater.exe was not installed before
    std::function<void(RecoverRun&)> interrupt;
  };
  const Case cases[] = {
      {"nothing moved yet", true, [](RecoverRun&) {}},
      {"between the two moves of an item", true,
       [](RecoverRun& run) {
         run.Move(0, true);
         fs::rename(run.layout.plan.items[1].target, run.layout.plan.items[1].backup);
       }},
      {"both moves done, save missing", true, [](RecoverRun& run) { run.Move(0, false); }},
      {"new file moved in where none was, save missing", false,
       [](RecoverRun& run) {
         run.Move(0, true);
         run.Move(1, false);
       }},
      {"new file recorded where none was", false,
       [](RecoverRun& run) {
         run.Move(0, true);
         run.Move(1, true);
       }},
      {"all moved, stale healthy marker before the last save", true,
       [](RecoverRun& run) {
         run.Move(0, true);
         run.Move(1, true);
         run.Move(2, false);
         glv::testing::WriteFileOrDie(run.layout.healthy, "");
       }},
      {"backup made, new file not moved in yet", true,
       [](RecoverRun& run) {
         run.Swap(0, true);
         fs::create_hard_link(run.layout.plan.items[1].target, run.layout.plan.items[1].backup);
       }},
      {"swapped, save missing", true, [](RecoverRun& run) { run.Swap(0, false); }},
      {"swapped where no file was, save missing", false,
       [](RecoverRun& run) {
         run.Swap(0, true);
         run.Swap(1, false);
       }},
      // A rollback that died: its restores are done again from the backups it kept.
      {"rollback died after restoring two files", true,
       [](RecoverRun& run) {
         for (size_t k = 0; k < 3; ++k) run.Swap(k, true);
         run.Restore(2);
         run.Restore(1);
       }},
      {"rollback died with a second name of a backup made", true,
       [](RecoverRun& run) {
         for (size_t k = 0; k < 3; ++k) run.Swap(k, true);
         run.Restore(2);
         const records::item& it = run.layout.plan.items[1];
         fs::create_hard_link(it.backup, it.backup + ".restore");
       }},
      {"rollback died having removed a file where none was", false,
       [](RecoverRun& run) {
         for (size_t k = 0; k < 3; ++k) run.Swap(k, true);
         run.Restore(2);
         fs::remove(run.layout.plan.items[1].target);
       }},
      {"all recorded, new game never confirmed", true,
       [](RecoverRun& run) {
         for (size_t k = 0; k < 3; ++k) run.Move(k, true);
         glv::testing::WriteFileOrDie(JoinPath(run.layout.data, "multiplayer.cfg"), "new");
         glv::testing::WriteFileOrDie(JoinPath(run.layout.data, "save.json"), "scribbled");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverRun run;
    if (!c.updater_existed) {
      fs::remove(run.layout.plan.items[1].target);
      run.layout.plan.items[1].existed = false;
    }
    const TreeSnapshot game = run.layout.GameTree();
    const TreeSnapshot data = run.layout.DataTree();
    // What install does before the first move.
    run.BackUpPlayerData();
    c.interrupt(run);
    // The player's start, of the Glenvarrow.exe that the interruption left (a running
    // program's file cannot be replaced on Windows).
    run.StartGame();
    run.layout.plan.phase = "installing";
    run.layout.SavePlan();

    Result<std::string> result = run.Recover();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "update was interrupted; previous game and garden restored");
    EXPECT_EQ(run.layout.GameTree(), game);
    EXPECT_EQ(run.layout.DataTree(), data);
    EXPECT_EQ(run.layout.Journal().phase, "recovered");
    EXPECT_THAT(run.StartedArgs(),
                ElementsAre(std::vector<std::string>{"--", "--update-recovered"}));
  }
}

// An install killed while the new game started, then its staging directory removed (a disk
// cleaner, a virus scanner, a reinstall): no previous file and no player data copy is left,
// so every file stays as it is, nothing is started, and the player is told.
TEST(RecoverTest, StagingDirectoryGoneLeavesEveryFileInPlace) {
  RecoverRun run;
  run.BackUpPlayerData();
  for (size_t k = 0; k < 3; ++k) run.Move(k, true);
  run.layout.plan.phase = "installing";
  run.layout.SavePlan();
  fs::remove_all(run.layout.staging);
  // The game that the player starts next is the new one; a running program's file cannot be
  // removed on Windows, so it starts only now.
  run.StartGame();
  const TreeSnapshot game = run.layout.GameTree();
  const TreeSnapshot data = run.layout.DataTree();

  Result<std::string> result = run.Recover();
  ASSERT_FALSE(result.ok());
  const std::vector<records::item>& items = run.layout.plan.items;
  EXPECT_EQ(result.error().message(),
            "update was interrupted; recovery needs help: missing backup of " + items[2].target +
                "; missing backup of " + items[1].target + "; missing backup of " +
                items[0].target + "; missing player data backup " + run.layout.player_data_backup +
                "; backups: " + run.layout.player_data_backup);
  EXPECT_EQ(run.layout.GameTree(), game);
  EXPECT_EQ(run.layout.DataTree(), data);
  EXPECT_EQ(run.layout.Journal().phase, "recovered");
  EXPECT_TRUE(run.StartedArgs().empty());
}

// An item planned where no file was, whose new file is still staged: whatever stands at the
// target now was not put there by the install, and recovery leaves it alone.
TEST(RecoverTest, ForeignFileAtATargetThatWasNeverMovedInStays) {
  RecoverRun run;
  fs::remove(run.layout.plan.items[1].target);
  run.layout.plan.items[1].existed = false;
  fs::create_directory(run.layout.player_data_backup);
  run.StartGame();
  run.Move(0, true);
  glv::testing::WriteFileOrDie(run.layout.plan.items[1].target, "put there by someone else");
  run.layout.plan.phase = "installing";
  run.layout.SavePlan();

  ASSERT_FALSE(run.Recover().ok());
  EXPECT_EQ(ReadFileOrMissing(run.layout.plan.items[1].target), "put there by someone else");
  EXPECT_EQ(ReadFileOrMissing(run.layout.plan.items[1].source), "new updater");
}

// A journal of this game's own paths, as prepare writes them, whose flags alone would have
// rollback leave no game: phase "installing", a staging directory that does not exist, and
// items that say no file was there (or say nothing). Only a digest that prepare recorded
// proves a game file to be the update's; without one every file stays, and the game with it.
TEST(RecoverTest, JournalFlagsAloneRemoveNoGameFile) {
  const struct {
    const char* name;
    const char* exe_existed;    // the game executable item's "existed" member, or none
    const char* other_existed;  // the other two items'
    const char* installed;
    std::string expected;  // after "update was interrupted; "
  } cases[] = {
      {"every item says no file was there, installed", "false", "false", "true", "<foreign>"},
      {"every item says no file was there, not installed", "false", "false", "false", "<foreign>"},
      {"the game's file was there, the others not", "true", "false", "true",
       "recovery needs help: missing backup of <G>/Glenvarrow.exe; "
       "no proof that this update installed <G>/GlenvarrowUpdater.exe; "
       "no proof that this update installed <G>/Glenvarrow.pck; <missing data>"},
      {"no item says whether a file was there", nullptr, nullptr, "false",
       "recovery needs help: <missing data>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverRun run;
    InstallLayout& l = run.layout;
    const std::string staging = JoinPath(l.game, ".glenvarrow-update-999");
    std::string items;
    for (const records::item& it : records::PlanItems(l.game, staging)) {
      const char* existed =
          platform::BaseName(it.target) == "Glenvarrow.exe" ? c.exe_existed : c.other_existed;
      json::Writer w;
      w.BeginObject().Key("target").String(it.target).Key("source").String(it.source);
      w.Key("backup").String(it.backup);
      if (existed != nullptr) w.Key("existed").Bool(std::string(existed) == "true");
      w.Key("installed").Bool(std::string(c.installed) == "true").EndObject();
      items += (items.empty() ? "" : ",") + w.Take();
    }
    json::Writer rest;
    rest.BeginObject().Key("data").String(l.data).Key("executable").String(l.opts.executable);
    rest.Key("phase").String("installing").EndObject();
    glv::testing::WriteFileOrDie(JoinPath(l.work, "transaction.json"),
                                 "{\"items\":[" + items + "]," + rest.Take().substr(1));
    // The game's own updater as runner.exe, as the journal had it.
    fs::copy_file(JoinPath(l.game, "GlenvarrowUpdater.exe"), JoinPath(l.work, "runner.exe"));
    run.StartGame();
    auto game_tree = [&l] { return glv::testing::SnapshotTree(l.game, {"standin.log"}); };
    const TreeSnapshot game = game_tree();
    const TreeSnapshot data = l.DataTree();

    Result<std::string> result = run.Recover();
    ASSERT_FALSE(result.ok());
    std::string expected =
        "update was interrupted; " + c.expected + "; backups: " + JoinPath(staging, "player-data");
    if (c.expected == "<foreign>") expected = "update journal does not match this workspace";
    auto replace = [&expected](const std::string& from, const std::string& to) {
      for (size_t at; (at = expected.find(from)) != std::string::npos;) {
        expected.replace(at, from.size(), to);
      }
    };
    replace("<missing data>", "missing player data backup " + JoinPath(staging, "player-data"));
    replace("<G>/", l.game + std::string(1, platform::PathSeparator()));
    EXPECT_EQ(result.error().message(), expected);
    EXPECT_EQ(game_tree(), game);
    EXPECT_EQ(l.DataTree(), data);
    EXPECT_TRUE(run.StartedArgs().empty());
  }
}

// A rollback that restored everything but could not record its end (a full disk) left its
// record in the staging directory, and the game has run since on the restored files. recover
// then only records the end: no game process is needed or asked to exit, and nothing of the
// game's or the player's is moved or copied again. When the journal still cannot be saved, the
// answer says so.
TEST(RecoverTest, RollbackThatCouldNotRecordItsEndIsOnlyRecorded) {
  for (bool disk_full : {false, true}) {
    SCOPED_TRACE(disk_full ? "journal still not saved" : "journal saved");
    RecoverRun run;
    InstallLayout& l = run.layout;
    run.BackUpPlayerData();
    for (size_t k = 0; k < 3; ++k)
      fs::create_hard_link(l.plan.items[k].target, l.plan.items[k].backup);
    l.plan.phase = "installing";
    for (records::item& it : l.plan.items) it.installed = true;
    l.SavePlan();
    glv::testing::WriteFileOrDie(JoinPath(l.staging, "rolled-back"), "");
    glv::testing::WriteFileOrDie(JoinPath(l.data, "save.json"), "played since");
    const TreeSnapshot game = l.GameTree();
    const TreeSnapshot data = l.DataTree();
    const std::string journal = ReadFileOrMissing(JoinPath(l.work, "transaction.json"));
    glv::testing::FaultyFileSystem faulty{platform::RealFileSystem()};
    if (disk_full) {
      faulty.FailNth(glv::testing::FsOp::kWrite, JoinPath(l.work, "transaction.json.tmp"), 1,
                     "no space left on device");
    }
    run.env.fs = &faulty;
    l.opts.parent = 0;

    Result<std::string> result = run.Recover();
    if (disk_full) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(),
                "update was interrupted; recovery needs help: rollback not recorded: no space "
                "left on device; backups: " +
                    l.player_data_backup);
      EXPECT_EQ(ReadFileOrMissing(JoinPath(l.work, "transaction.json")), journal);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(*result, "rollback recorded");
      EXPECT_EQ(l.Journal().phase, "recovered");
    }
    EXPECT_EQ(ReadFileOrMissing(JoinPath(l.work, "ready")), "<missing>");
    EXPECT_EQ(l.GameTree(), game);
    EXPECT_EQ(l.DataTree(), data);
    EXPECT_TRUE(run.StartedArgs().empty());
  }
}

}  // namespace
}  // namespace glv::install
