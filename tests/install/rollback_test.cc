// Rollback on its own, from install states that the install tests do not stop in, and the
// failures that rollback must ignore rather than report.
#include "install/rollback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
  records::transaction t;

  HalfInstalled() {
    std::vector<records::item>& items = layout.plan.items;
    fs::remove(items[1].target);
    items[1].existed = false;
    fs::rename(items[0].target, items[0].backup);
    fs::rename(items[0].source, items[0].target);
    items[0].installed = true;
    fs::rename(items[1].source, items[1].target);
    items[1].installed = true;
    fs::rename(items[2].target, items[2].backup);
    layout.plan.phase = std::string(records::kPhaseInstalling);
    layout.SavePlan();
    t = layout.plan;

    // What install does before the first move: settings.cfg had not been made yet.
    fs::remove(JoinPath(layout.data, "settings.cfg"));
    Status backed_up = BackUpPlayerData(fs, layout.data, layout.player_data_backup);
    EXPECT_TRUE(backed_up.ok()) << backed_up.error().message();
    // Only the rollback's own flushes are looked at.
    fs.durable_steps.clear();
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

  const std::vector<records::item>& items = run.t.items;
  EXPECT_EQ(ReadFileOrMissing(items[0].target), "old pack");
  EXPECT_FALSE(fs::exists(items[1].target)) << "a file that was not there before stays gone";
  // The previous game is back: a program again, the stand-in's build.
  EXPECT_EQ(ReadFileOrMissing(items[2].target).substr(0, 4),
            ReadFileOrMissing(GLV_GLENVARROW_STANDIN_GAME_PATH).substr(0, 4));
  EXPECT_NE(ReadFileOrMissing(items[2].source), "<missing>") << "a file never moved in stays";
  // Once the journal says "recovered", no rollback runs again, and the backups that are second
  // names of the restored files go: Windows removes no name of a program that runs, as the
  // restored game is when clean runs.
  EXPECT_FALSE(fs::exists(items[0].backup));
  EXPECT_FALSE(fs::exists(items[2].backup));

  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.data, "save.json")), "old save");
  EXPECT_FALSE(fs::exists(JoinPath(run.layout.data, "settings.cfg")));
  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.player_data_backup, "save.json")), "old save");

  records::transaction journal = run.layout.Journal();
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
  // As if it died before it recorded "recovered": the backups stay for the next run.
  run.fs.FailNth(FsOp::kRename, JoinPath(run.layout.work, "transaction.json.tmp"), 1, "killed");
  Error first = run.Rollback("update was interrupted");
  ASSERT_EQ(first.message(),
            "update was interrupted; recovery needs help: rollback not recorded: killed; "
            "backups: " +
                run.layout.player_data_backup);
  const std::vector<std::string>& steps = run.fs.durable_steps;
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "directory " + run.layout.work);
  EXPECT_FALSE(fs::exists(run.layout.healthy));
  const glv::testing::TreeSnapshot game = run.layout.GameTree();
  const glv::testing::TreeSnapshot data = run.layout.DataTree();

  run.t.phase = std::string(records::kPhaseInstalling);
  Error second = run.Rollback("update was interrupted");
  EXPECT_EQ(second.message(), "update was interrupted; previous game and garden restored");
  EXPECT_EQ(run.layout.GameTree(), game);
  EXPECT_EQ(run.layout.DataTree(), data);
  EXPECT_EQ(ReadFileOrMissing(run.t.items[0].target), "old pack");
}

// A rollback whose end the journal cannot record (a full disk) starts nothing and says so;
// its restore of the player's files is recorded all the same, before anything could start
// the game. The player plays on; a later rollback of the same install, as recover runs it,
// never copies the backups over that progress again.
TEST(RollbackTest, RestoreThatCouldNotBeRecordedNeverHappensAgain) {
  HalfInstalled run;
  run.fs.FailNth(FsOp::kOpenWrite, JoinPath(run.layout.work, "transaction.json.tmp"), 1,
                 "no space left on device");
  Error first = run.Rollback("new game exited before startup completed: exit status 3");
  EXPECT_EQ(first.message(),
            "new game exited before startup completed: exit status 3; recovery needs help: "
            "rollback not recorded: no space left on device; backups: " +
                run.layout.player_data_backup);
  EXPECT_TRUE(run.processes.started().empty());
  EXPECT_EQ(run.layout.Journal().phase, "installing");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.data, "save.json")), "old save");
  EXPECT_TRUE(fs::exists(JoinPath(run.layout.staging, "rolled-back")));
  const std::vector<std::string>& steps = run.fs.durable_steps;
  EXPECT_NE(std::find(steps.begin(), steps.end(), "directory " + run.layout.staging), steps.end());

  WriteFileOrDie(JoinPath(run.layout.data, "save.json"), "new progress");
  WriteFileOrDie(JoinPath(run.layout.data, "settings.cfg"), "new settings");
  run.t.phase = std::string(records::kPhaseInstalling);
  Error second = run.Rollback("update was interrupted");
  EXPECT_EQ(second.message(), "update was interrupted; previous game and garden restored");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.data, "save.json")), "new progress");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.data, "settings.cfg")), "new settings");
  EXPECT_EQ(ReadFileOrMissing(run.t.items[0].target), "old pack");
  EXPECT_EQ(run.layout.Journal().phase, "recovered");
  EXPECT_EQ(run.processes.started().size(), 1u);
}

// An item not recorded as moved in whose target is there and whose source is still staged:
// the install died (or failed) between the backup and the rename over the target, which
// still holds its previous file. It stays. A backup that is a second name of it goes once the
// journal says "recovered"; anything else at the backup's name is no copy of it, and is left
// for clean to judge.
TEST(RollbackTest, TargetNeverSwappedStaysAndItsBackupGoes) {
  for (const char* backup : {"a second name", "a name the install refused to reuse"}) {
    SCOPED_TRACE(backup);
    HalfInstalled run;
    records::item& exe = run.t.items[2];
    fs::rename(exe.backup, exe.target);
    const std::string previous = ReadFileOrMissing(exe.target);
    const bool second_name = std::string(backup) == "a second name";
    if (second_name) {
      fs::create_hard_link(exe.target, exe.backup);
    } else {
      WriteFileOrDie(exe.backup, "planted");
    }
    Error result = run.Rollback("source locked");
    EXPECT_EQ(result.message(), "source locked; previous game and garden restored");
    EXPECT_EQ(ReadFileOrMissing(exe.target), previous);
    EXPECT_EQ(ReadFileOrMissing(exe.backup), second_name ? "<missing>" : "planted");
  }
}

// A game file is taken out, or replaced by its backup, only on proof that it is the new file
// that prepare staged: the digest that prepare recorded. The install may have moved a file in
// without recording it (the move done, only making it durable failed, or the process died
// before the journal's save): the digest tells it all the same. Without that proof (another
// file's bytes, or the journal of an earlier updater, which recorded no digest) the file
// stays, and the step needs help.
TEST(RollbackTest, GameFileGoesOnlyOnProofThatItIsTheNewFile) {
  const struct {
    const char* name;
    size_t item;  // 0: replaced a previous file (backed up); 1: moved in where none was
    bool recorded;
    const char* bytes;  // what stands at the target instead of the new file, or null
    bool digest;        // the journal holds the item's digest
  } cases[] = {
      {"new file where none was, recorded", 1, true, nullptr, true},
      {"new file where none was, moved in unrecorded", 1, false, nullptr, true},
      {"new file over a previous one, moved in unrecorded", 0, false, nullptr, true},
      {"another file where none was", 1, true, "the player's own", true},
      {"another file where none was, move unrecorded", 1, false, "the player's own", true},
      {"another file over the previous one", 0, true, "patched by hand", true},
      {"an earlier updater's journal, where none was", 1, true, nullptr, false},
      {"an earlier updater's journal, over a previous file", 0, true, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HalfInstalled run;
    records::item& it = run.t.items[c.item];
    it.installed = c.recorded;
    if (!c.digest) it.sha256.clear();
    if (c.bytes != nullptr) WriteFileOrDie(it.target, c.bytes);
    const std::string there = ReadFileOrMissing(it.target);
    Error result = run.Rollback("flush failed");
    const bool proven = c.bytes == nullptr && c.digest;
    if (proven) {
      EXPECT_EQ(result.message(), "flush failed; previous game and garden restored");
      EXPECT_EQ(ReadFileOrMissing(it.target), c.item == 0 ? "old pack" : "<missing>");
    } else {
      EXPECT_EQ(result.message(),
                "flush failed; recovery needs help: no proof that this "
                "update installed " +
                    it.target + "; backups: " + run.layout.player_data_backup);
      EXPECT_EQ(ReadFileOrMissing(it.target), there);
      EXPECT_TRUE(run.processes.started().empty());
      if (c.item == 0) {
        EXPECT_EQ(ReadFileOrMissing(it.backup), "old pack");
      }
    }
  }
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

// A player's file is deleted only where the install's record, intact, says it did not exist.
// A copy that is missing otherwise leaves the live file as it is, and the step needs help.
TEST(RollbackTest, PlayerFileWithoutCopyIsDeletedOnlyOnTheRecordsWord) {
  const std::string record = "existed.json";
  const std::string unproven = "settings.cfg+multiplayer.cfg";
  const struct {
    const char* name;
    std::string remove;   // a file of the backup directory that has gone
    std::string record;   // when not empty, what the record holds instead
    std::string missing;  // the copies reported missing
  } cases[] = {
      {"the record says it did not exist", "", "", ""},
      {"a copy gone although the record says the file existed", "save.json", "", "save.json"},
      {"no record, as an older updater left it", record, "", unproven},
      {"a torn record", "", R"({"save.json":true,"settings.cfg":fal)", unproven},
      {"a record without one of the names", "", R"({"save.json":true,"settings.cfg":false})",
       unproven},
      {"a record that names a file twice", "",
       R"({"save.json":true,"settings.cfg":false,"multiplayer.cfg":false,"settings.cfg":true})",
       unproven},
      {"a record with a value other than true or false", "",
       R"({"save.json":true,"settings.cfg":0,"multiplayer.cfg":false})", unproven},
      {"a record with names in another letter case", "",
       R"({"Save.json":true,"Settings.cfg":false,"Multiplayer.cfg":false})", unproven},
      {"a record that is not an object", "", "[]", unproven},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HalfInstalled run;
    const std::string& backup = run.layout.player_data_backup;
    if (!c.remove.empty()) {
      ASSERT_TRUE(fs::remove(JoinPath(backup, c.remove)));
    }
    if (!c.record.empty()) WriteFileOrDie(JoinPath(backup, record), c.record);

    Error result = run.Rollback("update was interrupted");

    std::string problems;
    for (const char* name : {"save.json", "settings.cfg", "multiplayer.cfg"}) {
      if (c.missing.find(name) == std::string::npos) continue;
      problems += (problems.empty() ? "" : "; ") + std::string("missing backup of ") +
                  JoinPath(run.layout.data, name);
    }
    EXPECT_EQ(result.message(), problems.empty()
                                    ? "update was interrupted; previous game and garden restored"
                                    : "update was interrupted; recovery needs help: " + problems +
                                          "; backups: " + backup);
    const bool save_restored = c.missing.find("save.json") == std::string::npos;
    EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.data, "save.json")),
              save_restored ? "old save" : "corrupted");
    EXPECT_EQ(
        ReadFileOrMissing(JoinPath(run.layout.data, "settings.cfg")),
        c.missing.find("settings.cfg") == std::string::npos ? "<missing>" : "made by the new game");
    EXPECT_EQ(run.processes.started().size(), problems.empty() ? 1u : 0u);
  }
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
