// The install command end to end in-process: the stand-in game plays the running previous
// game and the new one, a fault-injecting file system reaches every failure point, and the
// install directory and the player data are compared byte for byte afterwards.
#include "install/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "records/rollback_record.h"
#include "records/transaction.h"
#include "support/faulty_file_system.h"
#include "support/faulty_processes.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::install {
namespace {

using glv::testing::FaultyFileSystem;
using glv::testing::FaultyProcesses;
using glv::testing::FsOp;
using glv::testing::InstallLayout;
using glv::testing::LogLine;
using glv::testing::ReadFileOrMissing;
using glv::testing::TreeSnapshot;
using platform::JoinPath;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

constexpr char kRestored[] = "; previous game and garden restored";

// Short waits: every game in these tests confirms, exits or is killed well within them,
// except where a test shortens them further to reach a deadline.
InstallLimits TestLimits() {
  return InstallLimits{.exit_wait = 20s, .startup_wait = 20s, .poll = 10ms};
}

// One install run over a layout, with fault injection on both platform services.
struct InstallRun {
  InstallLayout layout;
  FaultyFileSystem fs{platform::RealFileSystem()};
  FaultyProcesses processes{platform::RealProcesses()};
  platform::Env env{&fs, nullptr, &processes};

  // The previous game runs until the ready marker appears.
  void StartPreviousGame(const std::vector<std::string>& more_config = {}) {
    std::vector<std::string> config = {"ready " + JoinPath(layout.work, "ready")};
    config.insert(config.end(), more_config.begin(), more_config.end());
    layout.Configure(config);
    layout.StartPreviousGame();
  }

  Status Install(const InstallLimits& limits = TestLimits()) {
    return install(layout.opts, env, limits);
  }

  std::vector<std::vector<std::string>> StartedArgs() const {
    std::vector<std::vector<std::string>> args;
    for (const auto& start : processes.started()) args.push_back(start.args);
    return args;
  }

  // Awaits the end of every program started through `processes`, for the ones that end
  // by themselves (the restored game exits at once: its ready marker exists).
  void AwaitStarted() {
    for (const auto& start : processes.started()) {
      if (start.process != nullptr) start.process->Wait().status().Ignore();
    }
  }
};

std::vector<bool> InstalledFlags(const records::transaction& t) {
  std::vector<bool> flags;
  for (const records::item& it : t.items) flags.push_back(it.installed);
  return flags;
}

std::vector<std::string> AckArgs(const InstallLayout& layout) {
  return {"--", "--update-ack", layout.healthy};
}
const std::vector<std::string> kRecovered = {"--", "--update-recovered"};

TEST(InstallTest, RefusesBeforeWritingAnything) {
  struct Case {
    const char* name;
    const char* phase;
    int64_t parent;
    std::function<void(InstallLayout&)> craft;  // a journal that prepare never writes
    const char* expected;
  } cases[] = {
      {"installing", "installing", 1, nullptr, "update is not prepared"},
      {"complete", "complete", 1, nullptr, "update is not prepared"},
      {"recovered", "recovered", 1, nullptr, "update is not prepared"},
      {"phase in other case", "Prepared", 1, nullptr, "update is not prepared"},
      {"no parent", "prepared", 0, nullptr, "missing game process"},
      {"negative parent", "prepared", -7, nullptr, "missing game process"},
      {"phase checked first", "complete", 0, nullptr, "update is not prepared"},
      {"no items", "prepared", 1, [](InstallLayout& l) { l.plan.items.clear(); },
       "update journal does not match this workspace"},
      {"a planted program as the new game", "prepared", 1,
       [](InstallLayout& l) { l.plan.items[2].source = JoinPath(l.work, "Glenvarrow.exe"); },
       "update journal does not match this workspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRun run;
    run.layout.plan.phase = c.phase;
    if (c.craft) c.craft(run.layout);
    run.layout.SavePlan();
    run.layout.opts.parent = c.parent;
    std::string journal = ReadFileOrMissing(JoinPath(run.layout.work, "transaction.json"));
    TreeSnapshot game = run.layout.GameTree();

    Status result = run.Install();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.expected);
    EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.work, "ready")), "<missing>");
    EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.work, "transaction.json")), journal);
    EXPECT_EQ(run.layout.GameTree(), game);
    EXPECT_TRUE(run.processes.started().empty());
  }
}

TEST(InstallTest, UnreadableJournalIsReturnedUnchanged) {
  InstallRun run;
  std::filesystem::remove(JoinPath(run.layout.work, "transaction.json"));
  Result<records::transaction> expected =
      records::loadTransaction(platform::RealFileSystem(), run.layout.opts);
  ASSERT_FALSE(expected.ok());
  Status result = run.Install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), expected.error().message());
}

TEST(InstallTest, GameThatDoesNotExitCancelsTheUpdate) {
  InstallRun run;
  // This game waits for a marker that never comes.
  run.layout.Configure({"ready " + JoinPath(run.layout.work, "never")});
  run.layout.StartPreviousGame();
  TreeSnapshot game = run.layout.GameTree();

  Status result = run.Install({.exit_wait = 300ms, .startup_wait = 1s, .poll = 10ms});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "game did not exit; update cancelled");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.work, "ready")), "ready");
  EXPECT_EQ(run.layout.Journal().phase, "prepared");
  EXPECT_FALSE(std::filesystem::exists(run.layout.player_data_backup));
  EXPECT_EQ(run.layout.GameTree(), game);
  EXPECT_TRUE(platform::RealProcesses().processAlive(run.layout.opts.parent));
}

// Failures before the first game file moves are returned as they are, without rollback.
TEST(InstallTest, FailureBeforeTheSwapChangesNoGameFile) {
  struct Case {
    const char* name;
    std::function<void(InstallRun&)> inject;
    std::string expected;  // empty: the platform's own message, not pinned here
  } cases[] = {
      {"ready marker not written",
       [](InstallRun& run) {
         run.fs.FailNth(FsOp::kOpenWrite, JoinPath(run.layout.work, "ready.tmp"), 1, "no ready");
       },
       "no ready"},
      {"player-data backup directory of an earlier attempt cannot be cleared",
       [](InstallRun& run) {
         run.fs.FailNth(FsOp::kRemoveAll, run.layout.player_data_backup, 1, "in use");
       },
       "in use"},
      {"player data lookup fails",
       [](InstallRun& run) {
         run.fs.FailNth(FsOp::kExists, JoinPath(run.layout.data, "settings.cfg"), 1, "no look");
       },
       "no look"},
      {"player data copy fails",
       [](InstallRun& run) {
         run.fs.FailNth(FsOp::kWrite, JoinPath(run.layout.player_data_backup, "settings.cfg"), 1,
                        "disk full");
       },
       "disk full"},
      {"saving phase installing fails",
       [](InstallRun& run) {
         run.fs.FailNth(FsOp::kRename, JoinPath(run.layout.work, "transaction.json.tmp"), 1,
                        "journal refused");
       },
       "journal refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRun run;
    run.StartPreviousGame();
    TreeSnapshot game = run.layout.GameTree();
    TreeSnapshot data = run.layout.DataTree();
    c.inject(run);

    Status result = run.Install();
    ASSERT_FALSE(result.ok());
    if (!c.expected.empty()) {
      EXPECT_EQ(result.error().message(), c.expected);
    }
    EXPECT_EQ(run.layout.Journal().phase, "prepared");
    EXPECT_EQ(run.layout.GameTree(), game);
    EXPECT_EQ(run.layout.DataTree(), data);
    EXPECT_TRUE(run.processes.started().empty());
  }
}

// Other programs that run or hold a game file (a second copy of the game) are waited for
// after the game has exited, as long as a held file is. Still there at the end, they are
// named, nothing has changed, and the previous game comes back with the reason; gone in time,
// the install goes on.
TEST(InstallTest, OtherProgramsOnTheGameFilesAreWaitedForThenNamed) {
  const platform::FileUser game{.pid = 1234, .program = "Glenvarrow.exe"};
  const platform::FileUser updater{.pid = 99, .program = "GlenvarrowUpdater.exe"};
  struct Case {
    const char* name;
    std::vector<std::vector<platform::FileUser>> answers;  // the last one repeats
    std::string expected;                                  // empty: the install goes on
  } cases[] = {
      {"a second copy of the game",
       {{game}},
       "Glenvarrow.exe is still running (process 1234); close it and try again"},
      {"two programs",
       {{game, updater}},
       "Glenvarrow.exe (process 1234) and GlenvarrowUpdater.exe (process 99) are still running; "
       "close them and try again"},
      {"closed in time", {{game}, {game}, {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRun run;
    run.StartPreviousGame({"ack confirm-exit"});
    const TreeSnapshot game_tree = run.layout.GameTree();
    const TreeSnapshot data = run.layout.DataTree();
    std::vector<std::vector<std::string>> asked;
    size_t looks = 0;
    run.processes.ScriptFileUsers([&](const std::vector<std::string>& files) {
      asked.push_back(files);
      return c.answers[std::min(looks++, c.answers.size() - 1)];
    });

    InstallLimits limits = TestLimits();
    limits.users_wait = 200ms;
    Status result = run.Install(limits);
    run.AwaitStarted();
    ASSERT_FALSE(asked.empty());
    std::vector<std::string> targets;
    for (const records::item& it : run.layout.plan.items) targets.push_back(it.target);
    EXPECT_EQ(asked.front(), targets);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(looks, 3u);
      EXPECT_EQ(run.layout.Journal().phase, "complete");
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.expected);
    EXPECT_GT(looks, 2u);
    EXPECT_EQ(run.layout.Journal().phase, "prepared");
    EXPECT_EQ(run.layout.GameTree(), game_tree);
    EXPECT_EQ(run.layout.DataTree(), data);
    EXPECT_FALSE(std::filesystem::exists(run.layout.player_data_backup));
    EXPECT_EQ(run.StartedArgs(), std::vector<std::vector<std::string>>{kRecovered});
  }
}

// An install that failed while it backed up the player data (a copy that failed: a full
// disk, a scanner) left the backup directory partly filled, with the journal still
// "prepared": nothing ever relied on it. The next install of the same plan starts the backup
// afresh, from the player's files as they are by then, and goes through.
TEST(InstallTest, PartialPlayerDataBackupOfAFailedAttemptIsTakenAgain) {
  InstallRun run;
  run.StartPreviousGame();
  run.fs.FailNth(FsOp::kWrite, JoinPath(run.layout.player_data_backup, "settings.cfg"), 1,
                 "disk full");
  Status failed = run.Install();
  ASSERT_FALSE(failed.ok());
  ASSERT_EQ(failed.error().message(), "disk full");
  ASSERT_TRUE(std::filesystem::exists(JoinPath(run.layout.player_data_backup, "save.json")));
  // The player plays on before the next attempt.
  glv::testing::WriteFileOrDie(JoinPath(run.layout.data, "save.json"), "later save");
  glv::testing::WriteFileOrDie(JoinPath(run.layout.data, "multiplayer.cfg"), "later multiplayer");

  std::filesystem::remove(JoinPath(run.layout.work, "ready"));
  run.StartPreviousGame({"ack confirm-exit"});
  Status result = run.Install();
  ASSERT_TRUE(result.ok()) << result.error().message();
  run.AwaitStarted();
  EXPECT_EQ(glv::testing::SnapshotTree(run.layout.player_data_backup),
            (TreeSnapshot{{"existed.json", R"(file:{"save.json":true,"settings.cfg":true,)"
                                           R"("multiplayer.cfg":true})"},
                          {"multiplayer.cfg", "file:later multiplayer"},
                          {"save.json", "file:later save"},
                          {"settings.cfg", "file:old settings"}}));
  EXPECT_EQ(run.layout.Journal().phase, "complete");
}

TEST(InstallTest, SuccessfulUpdateLeavesTheNewGameRunning) {
  InstallRun run;
  run.StartPreviousGame({"ack confirm"});
  TreeSnapshot old_game = run.layout.GameTree();
  TreeSnapshot new_files = glv::testing::SnapshotTree(JoinPath(run.layout.staging, "new"));

  Status result = run.Install();
  ASSERT_TRUE(result.ok()) << result.error().message();

  records::transaction journal = run.layout.Journal();
  EXPECT_EQ(journal.phase, "complete");
  EXPECT_THAT(InstalledFlags(journal), ElementsAre(true, true, true));
  EXPECT_EQ(run.layout.GameTree(), new_files);
  // The previous files wait in the staging directory; the player data is backed up with
  // owner-only permission, only the files that existed, with the record of which did.
  TreeSnapshot staged = glv::testing::SnapshotTree(run.layout.staging, {"new"});
  EXPECT_EQ(staged, (TreeSnapshot{
                        {"previous-0", old_game.at("Glenvarrow.pck")},
                        {"previous-1", old_game.at("GlenvarrowUpdater.exe")},
                        {"previous-2", old_game.at("Glenvarrow.exe")},
                        {"player-data", "dir"},
                        {"player-data/existed.json",
                         R"(file:{"save.json":true,"settings.cfg":true,"multiplayer.cfg":false})"},
                        {"player-data/save.json", "file:old save"},
                        {"player-data/settings.cfg", "file:old settings"},
                    }));
  namespace fs = std::filesystem;
  if (platform::PathSeparator() == '/') {
    EXPECT_EQ(fs::status(run.layout.player_data_backup).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(JoinPath(run.layout.player_data_backup, "save.json")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  } else {
    // Windows keeps only the owner-write bit, as the read-only attribute.
    EXPECT_NE(fs::status(JoinPath(run.layout.player_data_backup, "save.json")).permissions() &
                  fs::perms::owner_write,
              fs::perms::none);
  }
  EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.work, "ready")), "ready");

  auto started = run.processes.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, run.layout.plan.executable);
  EXPECT_EQ(started[0].args, AckArgs(run.layout));
  EXPECT_TRUE(platform::RealProcesses().processAlive(started[0].process->Id()));
  EXPECT_THAT(run.layout.LogLines(), ElementsAre("", LogLine(AckArgs(run.layout))));
}

TEST(InstallTest, ConfirmationCompletesWhateverTheGameDoesNext) {
  struct Case {
    const char* name;
    const char* ack;
    bool healthy_before_start;
  } cases[] = {
      {"confirms and exits at once", "ack confirm-exit", false},
      {"confirms after a while", "ack confirm-late 200", false},
      {"marker already there", "ack never-confirm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRun run;
    run.StartPreviousGame({c.ack});
    if (c.healthy_before_start) glv::testing::WriteFileOrDie(run.layout.healthy, "");
    Status result = run.Install();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(run.layout.Journal().phase, "complete");
    EXPECT_THAT(run.StartedArgs(), ElementsAre(AckArgs(run.layout)));
  }
}

// Every failure from the first file move on: the game and the player data end up exactly
// as before, the journal says "recovered", and the previous game is started again.
TEST(InstallTest, EveryFailurePointOfTheSwapRollsBack) {
  struct Case {
    std::string name;
    std::function<void(InstallRun&)> inject;
    std::vector<std::string> config;
    std::string cause;
    std::vector<bool> installed;
    bool new_game_started;
  };
  std::vector<Case> cases;
  const char* names[] = {"Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"};
  for (int i = 0; i < 3; ++i) {
    std::vector<bool> before(3, false), through(3, false);
    for (int k = 0; k < i; ++k) before[k] = true;
    through = before;
    through[i] = true;
    cases.push_back({std::string("back up ") + names[i],
                     [i](InstallRun& run) {
                       run.fs.FailNth(FsOp::kLink, run.layout.plan.items[i].target, 1,
                                      "target locked");
                     },
                     {},
                     "target locked",
                     before,
                     false});
    cases.push_back({std::string("move in ") + names[i],
                     [i](InstallRun& run) {
                       run.fs.FailNth(FsOp::kRename, run.layout.plan.items[i].source, 1,
                                      "source locked");
                     },
                     {},
                     "source locked",
                     before,
                     false});
    // Save 1 is phase "installing"; save 2 + i follows the move of item i.
    cases.push_back({std::string("journal after ") + names[i],
                     [i](InstallRun& run) {
                       run.fs.FailNth(FsOp::kRename,
                                      JoinPath(run.layout.work, "transaction.json.tmp"), 2 + i,
                                      "journal refused");
                     },
                     {},
                     "journal refused",
                     through,
                     false});
  }
  cases.push_back({"new game cannot start",
                   [](InstallRun& run) { run.processes.FailStart(1, "cannot start"); },
                   {},
                   "cannot start",
                   {true, true, true},
                   false});
  cases.push_back({"new game exits early after touching the player data",
                   nullptr,
                   {"ack exit-early 3", "write save.json corrupted", "write multiplayer.cfg new"},
                   "new game exited before startup completed: exit status 3",
                   {true, true, true},
                   true});
  cases.push_back({"new game never confirms",
                   nullptr,
                   {"ack never-confirm"},
                   "new game did not complete startup",
                   {true, true, true},
                   true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRun run;
    std::vector<std::string> config = c.config;
    // The stand-in writes relative to nothing: make its player data paths absolute.
    for (std::string& line : config) {
      if (line.rfind("write ", 0) == 0) line = "write " + JoinPath(run.layout.data, line.substr(6));
    }
    run.StartPreviousGame(config);
    TreeSnapshot game = run.layout.GameTree();
    TreeSnapshot data = run.layout.DataTree();
    if (c.inject) c.inject(run);

    Status result = run.Install({.exit_wait = 20s, .startup_wait = 1s, .poll = 10ms});
    // Rollback ran only after the new game had ended.
    for (const auto& start : run.processes.started()) {
      if (start.args == AckArgs(run.layout) && start.process != nullptr) {
        EXPECT_FALSE(platform::RealProcesses().processAlive(start.process->Id()));
      }
    }
    run.AwaitStarted();

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.cause + kRestored);
    EXPECT_EQ(run.layout.GameTree(), game);
    EXPECT_EQ(run.layout.DataTree(), data);
    records::transaction journal = run.layout.Journal();
    EXPECT_EQ(journal.phase, "recovered");
    EXPECT_EQ(InstalledFlags(journal), c.installed);
    // Only a new game that ran and failed is recorded as the release's own failure.
    EXPECT_EQ(ReadFileOrMissing(JoinPath(run.layout.work, "rollback.json")),
              records::RollbackRecordJson({.staging = run.layout.staging,
                                           .cause = c.new_game_started ? "new game" : "install"}));

    std::vector<std::vector<std::string>> starts;
    std::vector<std::string> log = {""};
    if (c.name == "new game cannot start" || c.new_game_started)
      starts.push_back(AckArgs(run.layout));
    if (c.new_game_started) log.push_back(LogLine(AckArgs(run.layout)));
    starts.push_back(kRecovered);
    log.push_back(LogLine(kRecovered));
    EXPECT_EQ(run.StartedArgs(), starts);
    EXPECT_EQ(run.layout.LogLines(), log);
    for (const auto& start : run.processes.started()) {
      EXPECT_EQ(start.program, run.layout.plan.executable);
    }
  }
}

// Each previous file keeps its name until its new file is renamed over it: its backup, a
// second name or (on a file system without hard links, as FAT32 and exFAT are) a copy on the
// disk, is durable before that rename, and the rename before the journal records it. The
// backups keep the previous files' bytes and permissions. A rollback restores from them; once
// it has recorded "recovered", the backups that are second names of the restored files go, and
// copies stay for clean.
TEST(InstallTest, BackupIsMadeAndDurableBeforeTheRenameOverTheTarget) {
  for (bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    for (const char* ack : {"ack confirm-exit", "ack exit-early 3"}) {
      SCOPED_TRACE(ack);
      InstallRun run;
      run.fs.no_hard_links = !hard_links;
      run.StartPreviousGame({ack});
      const TreeSnapshot old_game = run.layout.GameTree();
      const std::string old_exe = run.layout.plan.items[2].target;
      const uint32_t exe_permission = glv::testing::PermissionOf(old_exe);

      Status result = run.Install();
      run.AwaitStarted();
      const bool confirms = std::string(ack) == "ack confirm-exit";
      EXPECT_EQ(result.ok(), confirms);
      const std::string& staging = run.layout.staging;
      for (size_t k = 0; k < 3; ++k) {
        const records::item& it = run.layout.plan.items[k];
        SCOPED_TRACE(it.target);
        const std::vector<std::string>& steps = run.fs.durable_steps;
        auto at = [&steps](const std::string& step, size_t from = 0) {
          auto found =
              std::find(steps.begin() + static_cast<std::ptrdiff_t>(from), steps.end(), step);
          return static_cast<size_t>(found - steps.begin());
        };
        const size_t backup = at((hard_links ? "link " : "file ") + it.backup);
        const size_t named = at("directory " + staging, backup);
        const size_t moved = at("rename " + it.target, named);
        const size_t saved = at("rename " + JoinPath(run.layout.work, "transaction.json"), moved);
        EXPECT_LT(saved, steps.size());
        if (hard_links && !confirms) continue;
        Result<bool> same = platform::RealFileSystem().SameFile(it.backup, it.target);
        ASSERT_TRUE(same.ok()) << same.error().message();
        EXPECT_FALSE(*same);
      }
      const bool backups_kept = !hard_links || confirms;
      TreeSnapshot backups;
      if (backups_kept) {
        backups = {{"previous-0", old_game.at("Glenvarrow.pck")},
                   {"previous-1", old_game.at("GlenvarrowUpdater.exe")},
                   {"previous-2", old_game.at("Glenvarrow.exe")}};
      }
      // A rollback leaves its record beside them.
      if (!confirms) backups.emplace("rolled-back", "file:");
      EXPECT_EQ(glv::testing::SnapshotTree(staging, {"new", "player-data"}), backups);
      if (backups_kept && platform::PathSeparator() == '/') {
        EXPECT_EQ(glv::testing::PermissionOf(run.layout.plan.items[2].backup), exe_permission);
      }
      if (!confirms) {
        EXPECT_EQ(run.layout.GameTree(), old_game);
        // The restored game ran: a whole program, permissions and all.
        EXPECT_EQ(run.layout.LogLines().back(), LogLine(kRecovered));
      }
    }
  }
}

// A name where a backup is to be made is nothing of this install's (prepare makes a fresh
// staging directory): it is refused, never taken for the backup nor put over the game.
TEST(InstallTest, NameInTheWayOfABackupIsRefusedAndTheGameKept) {
  InstallRun run;
  run.StartPreviousGame({"ack confirm"});
  const TreeSnapshot game = run.layout.GameTree();
  glv::testing::WriteFileOrDie(run.layout.plan.items[2].backup, "planted");

  Status result = run.Install();
  run.AwaitStarted();
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message(), ::testing::EndsWith(kRestored));
  EXPECT_EQ(run.layout.GameTree(), game);
  EXPECT_EQ(InstalledFlags(run.layout.Journal()), (std::vector<bool>{true, true, false}));
  EXPECT_THAT(run.StartedArgs(), ElementsAre(kRecovered));
}

TEST(InstallTest, ExitWithoutConfirmationNamesTheWaitResult) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0, "<nil>"},
      {3, "exit status 3"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC0000005u, "exit status 0xc0000005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    InstallRun run;
    run.StartPreviousGame();
    run.processes.FakeExit(1, c.code);
    Status result = run.Install();
    run.AwaitStarted();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              std::string("new game exited before startup completed: ") + c.text + kRestored);
  }
}

// A read-only game file comes back read-only. On Windows the attribute belongs to the file,
// and replacing a name clears it: a backup that were a second name of that file would lose it
// with the swap, so the backup is a copy of its own.
TEST(InstallTest, RestoredGameFileKeepsItsReadOnlyAttribute) {
  for (bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    InstallRun run;
    run.fs.no_hard_links = !hard_links;
    const std::string pack = run.layout.plan.items[0].target;
    const auto writable = [](const std::string& path) {
      return (std::filesystem::status(glv::testing::Utf8Path(path)).permissions() &
              std::filesystem::perms::owner_write) != std::filesystem::perms::none;
    };
    std::filesystem::permissions(glv::testing::Utf8Path(pack),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    ASSERT_FALSE(writable(pack));
    run.StartPreviousGame();
    run.processes.FakeExit(1, 3);
    Status result = run.Install();
    run.AwaitStarted();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              std::string("new game exited before startup completed: exit status 3") + kRestored);
    EXPECT_EQ(ReadFileOrMissing(pack), "old pack");
    EXPECT_FALSE(writable(pack));
    // Read-only files would outlive the test's directory on Windows.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(glv::testing::Utf8Path(run.layout.game))) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
  }
}

// A restore step that fails: everything else is still restored, nothing is started, and
// the backups stay where they are.
// The plan saw no updater, but one is there by the time of the install: it is backed up like
// any previous file, and the rollback puts it back instead of deleting its only copy.
TEST(InstallTest, TargetThatAppearedSincePrepareIsBackedUp) {
  InstallRun run;
  run.layout.plan.items[1].existed = false;
  run.layout.SavePlan();
  run.StartPreviousGame({"ack exit-early 3"});
  const TreeSnapshot game = run.layout.GameTree();

  Status result = run.Install();
  run.AwaitStarted();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            std::string("new game exited before startup completed: exit status 3") + kRestored);
  EXPECT_EQ(run.layout.GameTree(), game);
  EXPECT_TRUE(run.layout.Journal().items[1].existed);
}

TEST(InstallTest, FailedRestoreStepAsksForHelp) {
  struct Case {
    const char* name;
    std::function<void(InstallRun&)> inject;
    std::function<std::string(const InstallLayout&)> problems;
    // `fresh`: the new files as staged before the install.
    std::function<void(TreeSnapshot& game, TreeSnapshot& data, const TreeSnapshot& fresh)>
        expect_changed;
    std::vector<std::string> staged;  // backups left in the staging directory
    bool save_copy_kept = true;
  } cases[] = {
      {"installed updater cannot be replaced",
       [](InstallRun& run) {
         run.fs.FailNth(FsOp::kRename, run.layout.plan.items[1].backup + ".restore", 1,
                        "updater in use");
       },
       [](const InstallLayout&) { return std::string("updater in use"); },
       [](TreeSnapshot& game, TreeSnapshot&, const TreeSnapshot&) {
         game["GlenvarrowUpdater.exe"] = "file:new updater";
       },
       {"previous-1"}},
      // A restore that fails leaves the new file whole where it was: never a missing game.
      {"backups and a save copy fail, reported in step order",
       [](InstallRun& run) {
         run.fs.FailNth(FsOp::kOpenWrite, JoinPath(run.layout.data, "save.json"), 1, "save locked");
         run.fs.FailNth(FsOp::kLink, run.layout.plan.items[0].backup, 1, "pck locked");
         run.fs.FailNth(FsOp::kRename, run.layout.plan.items[2].backup + ".restore", 1,
                        "exe locked");
       },
       [](const InstallLayout&) { return std::string("exe locked; pck locked; save locked"); },
       [](TreeSnapshot& game, TreeSnapshot& data, const TreeSnapshot& fresh) {
         game["Glenvarrow.exe"] = fresh.at("Glenvarrow.exe");
         game["Glenvarrow.pck"] = fresh.at("Glenvarrow.pck");
         data["save.json"] = "file:corrupted";
       },
       {"previous-0", "previous-2"}},
      // A cleaner, a scanner or a reinstall removes the staging directory while the new game
      // starts: the new files are all that is left of the game, and they stay, as does every
      // file of the player's.
      {"staging directory removed during the handshake",
       [](InstallRun& run) {
         run.processes.AfterStart(1, [&run] { std::filesystem::remove_all(run.layout.staging); });
       },
       [](const InstallLayout& l) {
         return "missing backup of " + l.plan.items[2].target + "; missing backup of " +
                l.plan.items[1].target + "; missing backup of " + l.plan.items[0].target +
                "; missing player data backup " + l.player_data_backup;
       },
       [](TreeSnapshot& game, TreeSnapshot& data, const TreeSnapshot& fresh) {
         for (const char* name : {"Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"}) {
           game[name] = fresh.at(name);
         }
         data["save.json"] = "file:corrupted";
       },
       {},
       false},
      {"player data backup removed during the handshake",
       [](InstallRun& run) {
         run.processes.AfterStart(
             1, [&run] { std::filesystem::remove_all(run.layout.player_data_backup); });
       },
       [](const InstallLayout& l) { return "missing player data backup " + l.player_data_backup; },
       [](TreeSnapshot&, TreeSnapshot& data, const TreeSnapshot&) {
         data["save.json"] = "file:corrupted";
       },
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRun run;
    run.StartPreviousGame(
        {"ack exit-early 3", "write " + JoinPath(run.layout.data, "save.json") + " corrupted"});
    TreeSnapshot game = run.layout.GameTree();
    TreeSnapshot data = run.layout.DataTree();
    const TreeSnapshot fresh = glv::testing::SnapshotTree(JoinPath(run.layout.staging, "new"));
    c.inject(run);

    Status result = run.Install();
    run.AwaitStarted();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "new game exited before startup completed: exit status 3; recovery needs help: " +
                  c.problems(run.layout) + "; backups: " + run.layout.player_data_backup);
    c.expect_changed(game, data, fresh);
    EXPECT_EQ(run.layout.GameTree(), game);
    EXPECT_EQ(run.layout.DataTree(), data);
    for (const std::string& backup : c.staged) {
      EXPECT_TRUE(std::filesystem::exists(JoinPath(run.layout.staging, backup))) << backup;
    }
    EXPECT_EQ(std::filesystem::exists(JoinPath(run.layout.player_data_backup, "save.json")),
              c.save_copy_kept);
    EXPECT_EQ(run.layout.Journal().phase, "recovered");
    EXPECT_THAT(run.StartedArgs(), ElementsAre(AckArgs(run.layout)));
  }
}

}  // namespace
}  // namespace glv::install
