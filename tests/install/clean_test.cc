// clean over a real installation on disk, after each kind of ending: what goes, and that
// nothing that may be the last copy of a game file or of a player's file ever does.
#include "install/clean.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "records/transaction.h"
#include "support/faulty_processes.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::install {
namespace {

namespace fs = std::filesystem;
using glv::testing::InstallLayout;
using glv::testing::SnapshotTree;
using glv::testing::TreeSnapshot;
using glv::testing::WriteFileOrDie;
using platform::BaseName;
using platform::JoinPath;

// The staging directory as an install leaves it: the previous files moved into it, the
// player data copied, and the journal in `phase`.
void Installed(InstallLayout& layout, const char* phase) {
  fs::create_directory(layout.player_data_backup);
  for (const char* name : {"save.json", "settings.cfg"}) {
    fs::copy_file(JoinPath(layout.data, name), JoinPath(layout.player_data_backup, name));
  }
  for (records::item& it : layout.plan.items) {
    fs::rename(it.target, it.backup);
    fs::rename(it.source, it.target);
    it.installed = true;
  }
  WriteFileOrDie(JoinPath(JoinPath(layout.staging, "new"), "readme.txt"), "more of the package");
  layout.plan.phase = phase;
  layout.SavePlan();
}

// A rollback that put everything back as an earlier updater did: the backups moved back and
// are gone from the staging directory.
void MovedBack(InstallLayout& layout) {
  Installed(layout, "recovered");
  for (const records::item& it : layout.plan.items) fs::rename(it.backup, it.target);
}

// A rollback that put everything back and kept its backups: each game file a second name of
// its backup, or, without hard links, a copy of it.
void RolledBack(InstallLayout& layout, bool hard_links) {
  Installed(layout, "recovered");
  for (const records::item& it : layout.plan.items) {
    fs::remove(it.target);
    if (hard_links) {
      fs::create_hard_link(it.backup, it.target);
    } else {
      fs::copy_file(it.backup, it.target);
    }
  }
}
void RolledBack(InstallLayout& layout) { RolledBack(layout, true); }

// The whole tree under `root`, minus everything at or below `removed` (relative to root).
TreeSnapshot Without(TreeSnapshot tree, const std::string& removed) {
  if (removed.empty()) return tree;
  std::erase_if(tree, [&](const auto& entry) {
    return entry.first == removed || entry.first.starts_with(removed + "/");
  });
  return tree;
}

TEST(CleanTest, RemovesWhatTheEndingProvesUnneededAndNothingElse) {
  const std::string staging = ".glenvarrow-update-4711";
  struct Case {
    const char* name;
    std::function<void(InstallLayout&)> ending;
    std::string removed;  // relative to the install directory; empty: nothing
  };
  const Case cases[] = {
      {"no journal",
       [](InstallLayout& l) {
         Installed(l, "complete");
         fs::remove(JoinPath(l.work, "transaction.json"));
       },
       ""},
      {"prepared", [](InstallLayout&) {}, ""},
      {"installing", [](InstallLayout& l) { Installed(l, "installing"); }, ""},
      {"unknown phase", [](InstallLayout& l) { Installed(l, "Complete"); }, ""},
      {"complete", [](InstallLayout& l) { Installed(l, "complete"); }, staging},
      {"recovered, everything restored", [](InstallLayout& l) { RolledBack(l); }, staging},
      {"recovered without hard links, everything restored",
       [](InstallLayout& l) { RolledBack(l, false); }, staging},
      {"recovered by an earlier updater, everything moved back", MovedBack, staging},
      {"recovered, a previous file only in the backups",
       [](InstallLayout& l) {
         RolledBack(l);
         fs::remove(l.plan.items[2].target);
       },
       staging + "/new"},
      {"recovered, a backup that differs from its game file",
       [](InstallLayout& l) {
         RolledBack(l, false);
         WriteFileOrDie(l.plan.items[0].target, "new pack");
       },
       staging + "/new"},
      {"recovered, a player file not restored",
       [](InstallLayout& l) {
         RolledBack(l);
         WriteFileOrDie(JoinPath(l.data, "save.json"), "");
       },
       staging + "/new"},
      {"recovered, a player file missing beside its copy",
       [](InstallLayout& l) {
         RolledBack(l);
         fs::remove(JoinPath(l.data, "settings.cfg"));
       },
       staging + "/new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLayout layout;
    c.ending(layout);
    const TreeSnapshot game = SnapshotTree(layout.game);
    const TreeSnapshot data = SnapshotTree(layout.data);

    // A second clean finds nothing more to remove.
    platform::Env env{&platform::RealFileSystem(), nullptr, &platform::RealProcesses()};
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      Status cleaned = clean(layout.opts, env);
      ASSERT_TRUE(cleaned.ok()) << cleaned.error().message();
      EXPECT_EQ(SnapshotTree(layout.game), Without(game, c.removed));
      EXPECT_EQ(SnapshotTree(layout.data), data);
    }
  }
}

// A backup that a program still runs (a second copy of the game, under the game file's name
// when the backup is a second name of it) stays, with the staging directory, and the rest goes:
// clean succeeds, and a later clean, once the program has ended, takes what is left.
TEST(CleanTest, BackupThatAProgramRunsIsLeftForALaterClean) {
  const std::string staging = ".glenvarrow-update-4711";
  struct Case {
    const char* name;
    std::function<void(InstallLayout&)> ending;
    // The file that the program runs: the backup itself, or the game file it is a name of.
    std::function<std::string(const InstallLayout&)> running;
  };
  const Case cases[] = {
      {"complete, the previous game still running",
       [](InstallLayout& l) { Installed(l, "complete"); },
       [](const InstallLayout& l) { return l.plan.items[2].backup; }},
      {"recovered, the restored game running", [](InstallLayout& l) { RolledBack(l); },
       [](const InstallLayout& l) { return l.plan.items[2].target; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLayout layout;
    c.ending(layout);
    const TreeSnapshot game = SnapshotTree(layout.game);
    testing::FaultyProcesses processes{platform::RealProcesses()};
    bool runs = true;
    const std::string running = c.running(layout);
    processes.ScriptFileUsers([&](const std::vector<std::string>& files) {
      std::vector<platform::FileUser> users;
      for (const std::string& file : files) {
        if (runs && file == running) users.push_back({.pid = 4242, .program = "Glenvarrow.exe"});
      }
      return users;
    });
    platform::Env env{&platform::RealFileSystem(), nullptr, &processes};

    Status cleaned = clean(layout.opts, env);
    ASSERT_TRUE(cleaned.ok()) << cleaned.error().message();
    TreeSnapshot left = Without(game, staging);
    left[staging] = "dir";
    left[staging + "/previous-2"] = game.at(staging + "/previous-2");
    EXPECT_EQ(SnapshotTree(layout.game), left);

    runs = false;
    cleaned = clean(layout.opts, env);
    ASSERT_TRUE(cleaned.ok()) << cleaned.error().message();
    EXPECT_EQ(SnapshotTree(layout.game), Without(game, staging));
  }
}

// The journal is a file in the player's data directory: one that names anything but what
// prepare writes for this workspace, or with -executable a journal of another game, in every
// other way what prepare writes, removes nothing at all.
TEST(CleanTest, ForeignJournalRemovesNothing) {
  const struct {
    const char* name;
    std::function<void(InstallLayout&)> craft;
    const char* expected;
  } cases[] = {
      {"backups in another directory of the game",
       [](InstallLayout& l) {
         for (records::item& it : l.plan.items) {
           it.backup = JoinPath(JoinPath(l.game, "saves"), BaseName(it.backup));
         }
       },
       "update journal does not match this workspace"},
      {"player data elsewhere", [](InstallLayout& l) { l.plan.data = l.game; },
       "update journal does not match this workspace"},
      {"another game's",
       [](InstallLayout& l) {
         const std::string other = JoinPath(l.data, "other");
         const std::string other_staging = JoinPath(other, ".glenvarrow-update-1");
         fs::create_directories(JoinPath(other_staging, "previous-0"));
         WriteFileOrDie(JoinPath(JoinPath(other_staging, "previous-0"), "only copy"), "precious");
         l.plan.items = records::PlanItems(other, other_staging);
         l.plan.items[2].existed = true;  // as prepare finds an installed game
         l.plan.executable = JoinPath(other, "Glenvarrow.exe");
       },
       "update journal belongs to another game"},
  };
  for (const auto& c : cases) {
    // In a phase that leaves nothing to clean too: such a journal is reported, never taken
    // for one with nothing to do.
    for (const char* phase : {"complete", "recovered", "prepared", "installing"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + phase);
      InstallLayout layout;
      Installed(layout, "complete");
      c.craft(layout);
      layout.plan.phase = phase;
      layout.SavePlan();
      const TreeSnapshot game = SnapshotTree(layout.game);
      const TreeSnapshot data = SnapshotTree(layout.data);
      platform::Env env{&platform::RealFileSystem(), nullptr, &platform::RealProcesses()};
      Status cleaned = clean(layout.opts, env);
      ASSERT_FALSE(cleaned.ok());
      EXPECT_EQ(cleaned.error().message(), c.expected);
      EXPECT_EQ(SnapshotTree(layout.game), game);
      EXPECT_EQ(SnapshotTree(layout.data), data);
    }
  }
}

}  // namespace
}  // namespace glv::install
