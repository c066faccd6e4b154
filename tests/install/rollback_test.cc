// Rollback on its own, from install states that the install tests do not stop in, and the
// failures that rollback must ignore rather than report.
#include "install/rollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/transaction.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "support/faulty_file_system.h"
#include "support/faulty_processes.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::install {
namespace {

namespace fs = std::filesystem;
using glv::testing::FaultyFileSystem;
using glv::testing::FaultyProcesses;
using glv::testing::FsOp;
using glv::testing::InstallLayout;
using glv::testing::ReadFileOrMissing;
using glv::testing::WriteFileOrDie;
using platform::JoinPath;

// An install stopped half-way, as rollback finds it:
//   the pack file: moved away and replaced (installed);
//   the updater: absent before the install, then moved in (installed, no backup);
//   the game: moved away, its new file not moved in (not installed).
// The new game rewrote the save and created settings that had no backup.
struct HalfInstalled {
  InstallLayout layout;
  FaultyFileSystem fs{platform::RealFileSystem()};
  FaultyProcesses processes{platform::RealProcesses()};
  platform::Env env{&fs, nullptr, &processes};
  transaction t;

  HalfInstalled() {
    std::vector<item>& items = layout.plan.items;
    fs::remove(items[1].target);
    items[1].existed = false;
    fs::rename(items[0].target, items[0].backup);
    fs::rename(items[0].source, items[0].target);
    items[0].installed = true;
    fs::rename(items[1].source, items[1].target);
    items[1].installed = true;
    fs::rename(items[2].target, items[2].backup);
    layout.plan.phase = std::string(kPhaseInstalling);
    layout.SavePlan();
    t = layout.plan;

    fs::create_directory(layout.player_data_backup);
    WriteFileOrDie(JoinPath(layout.player_data_backup, "save.json"), "old save");
    WriteFileOrDie(JoinPath(layout.data, "save.json"), "corrupted");
    WriteFileOrDie(JoinPath(layout.data, "settings.cfg"), "made by the new game");
    // The restored game is recorded, not run.
    processes.FakeExit(1, 0);
  }

  Error Rollback(const char* cause) {
    return rollback(env, layout.opts, t, layout.player_data_backup, Error(cause));
  }
};

TEST(RollbackTest, RestoresEachItemByItsStateAndRestartsThePreviousGame) {
  HalfInstalled run;
  Error result = run.Rollback("new game did not complete startup");
  EXPECT_EQ(result.message(),
            "new game did not complete startup; previous game and garden restored");

  const std::vector<item>& items = run.t.items;
  EXPECT_EQ(ReadFileOrMissing(items[0].target), "old pack");
  EXPECT_FALSE(fs::exists(items[1].target)) << "a file that was not there before stays gone";
  // The previous game is back: a program again, the stand-in's build.
  EXPECT_EQ(ReadFileOrMissing(items[2].target).substr(0, 4),
            ReadFileOrMissing(GLV_GLENVARROW_STANDIN_GAME_PATH).substr(0, 4));
  EXPECT_NE(ReadFileOrMissing(items[2].source), "<missing>") << "a file never moved in stays";
  // The backups stay until clean, so that a rollback can be run again.
  EXPECT_EQ(ReadFileOrMissing(items[0].backup), "old pack");
  EXPECT_EQ(ReadFileOrMissing(items[2].backup), ReadFileOrMissing(items[2].target));

  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.data, "save.json")), "old save");
  EXPECT_FALSE(fs::exists(JoinPath(run.layout.data, "settings.cfg")));
  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.player_data_backup, "save.json")), "old save");

  transaction journal = run.layout.Journal();
  EXPECT_EQ(journal.phase, "recovered");
  ASSERT_EQ(journal.items.size(), 3u);
  EXPECT_TRUE(journal.items[0].installed);
  EXPECT_TRUE(journal.items[1].installed);
  EXPECT_FALSE(journal.items[2].installed);

  auto started = run.processes.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, run.layout.plan.executable);
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"--", "--update-recovered"}));
}

// A rollback that dies anywhere is run again from the start by recover: the backups it
// restored from are still there, so the second run ends as the first would have, with the
// files restored and nothing to ask help for. A run that died after its first restore is
// not taken for a confirmed install either: the healthy marker goes first.
TEST(RollbackTest, RunAgainEndsTheSame) {
  HalfInstalled run;
  glv::testing::WriteFileOrDie(run.layout.healthy, "");
  Error first = run.Rollback("update was interrupted");
  ASSERT_EQ(first.message(), "update was interrupted; previous game and garden restored");
  const std::vector<std::string>& steps = run.fs.durable_steps;
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "directory " + run.layout.work);
  EXPECT_FALSE(fs::exists(run.layout.healthy));
  const glv::testing::TreeSnapshot game = run.layout.GameTree();
  const glv::testing::TreeSnapshot data = run.layout.DataTree();

  run.t.phase = std::string(kPhaseInstalling);
  Error second = run.Rollback("update was interrupted");
  EXPECT_EQ(second.message(), "update was interrupted; previous game and garden restored");
  EXPECT_EQ(run.layout.GameTree(), game);
  EXPECT_EQ(run.layout.DataTree(), data);
  EXPECT_EQ(ReadFileOrMissing(run.t.items[0].target), "old pack");
}

// An item not recorded as moved in whose target is there and whose source is still staged:
// the install died (or failed) between the backup and the rename over the target, which
// still holds its previous file. It stays, and the backup, not needed, goes, whatever is at
// its name.
TEST(RollbackTest, TargetNeverSwappedStaysAndItsBackupGoes) {
  for (const char* backup : {"a second name", "a name the install refused to reuse"}) {
    SCOPED_TRACE(backup);
    HalfInstalled run;
    item& exe = run.t.items[2];
    fs::rename(exe.backup, exe.target);
    const std::string previous = ReadFileOrMissing(exe.target);
    if (std::string(backup) == "a second name") {
      fs::create_hard_link(exe.target, exe.backup);
    } else {
      WriteFileOrDie(exe.backup, "planted");
    }
    Error result = run.Rollback("source locked");
    EXPECT_EQ(result.message(), "source locked; previous game and garden restored");
    EXPECT_EQ(ReadFileOrMissing(exe.target), previous);
    EXPECT_FALSE(fs::exists(exe.backup));
  }
}

// These failures are not problems to report: the restored ending still holds.
// The updater moved in where no file was, but the record never learnt it: the move was done
// and only making it durable failed, or the process died before the journal save. The new
// file is recognised by its traces (source gone, target there) and taken out.
TEST(RollbackTest, NewFileMovedInWithoutRecordIsTakenOutAgain) {
  HalfInstalled run;
  run.t.items[1].installed = false;
  Error result = run.Rollback("flush failed");
  EXPECT_EQ(result.message(), "flush failed; previous game and garden restored");
  EXPECT_FALSE(fs::exists(run.t.items[1].target));
  EXPECT_TRUE(run.layout.Journal().items[1].installed);
}

// A journal says the updater was moved in where none was, but its new file is still staged:
// it never was, and the file at the target is somebody else's.
TEST(RollbackTest, FileWhereNoneWasStaysWhileItsSourceIsStillStaged) {
  HalfInstalled run;
  WriteFileOrDie(run.t.items[1].source, "new updater");
  WriteFileOrDie(run.t.items[1].target, "the player's own");
  Error result = run.Rollback("update was interrupted");
  EXPECT_EQ(result.message(), "update was interrupted; previous game and garden restored");
  EXPECT_EQ(ReadFileOrMissing(run.t.items[1].target), "the player's own");
  EXPECT_EQ(ReadFileOrMissing(run.t.items[1].source), "new updater");
}

TEST(RollbackTest, IgnoredFailuresKeepTheRestoredEnding) {
  struct Case {
    const char* name;
    std::function<void(HalfInstalled&)> inject;
    std::function<void(HalfInstalled&)> check;
  } cases[] = {
      {"backup lookup fails: that item is left alone",
       [](HalfInstalled& run) {
         run.fs.FailNth(FsOp::kExists, run.t.items[2].backup, 1, "lookup refused");
       },
       [](HalfInstalled& run) {
         EXPECT_FALSE(fs::exists(run.t.items[2].target));
         EXPECT_TRUE(fs::exists(run.t.items[2].backup));
       }},
      {"player data backup lookup fails: the live file is left alone",
       [](HalfInstalled& run) {
         run.fs.FailNth(FsOp::kExists, JoinPath(run.layout.player_data_backup, "save.json"), 1,
                        "lookup refused");
       },
       [](HalfInstalled& run) {
         EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.data, "save.json")), "corrupted");
       }},
      {"live file without backup cannot be deleted",
       [](HalfInstalled& run) {
         run.fs.FailNth(FsOp::kRemove, JoinPath(run.layout.data, "settings.cfg"), 1, "in use");
       },
       [](HalfInstalled& run) {
         EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.data, "settings.cfg")),
                   "made by the new game");
       }},
      {"saving phase recovered fails: the journal keeps the last saved state",
       [](HalfInstalled& run) {
         run.fs.FailNth(FsOp::kRename, JoinPath(run.layout.work, "transaction.json.tmp"), 1,
                        "journal refused");
       },
       [](HalfInstalled& run) {
         EXPECT_EQ(run.layout.Journal().phase, "installing");
         EXPECT_EQ(run.t.phase, "recovered");
       }},
      {"previous game cannot start",
       [](HalfInstalled& run) { run.processes.FailStart(1, "cannot start"); },
       [](HalfInstalled& run) { EXPECT_EQ(run.processes.started().size(), 1u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HalfInstalled run;
    c.inject(run);
    Error result = run.Rollback("source locked");
    EXPECT_EQ(result.message(), "source locked; previous game and garden restored");
    EXPECT_EQ(ReadFileOrMissing(run.t.items[0].target), "old pack");
    c.check(run);
  }
}

}  // namespace
}  // namespace glv::install
