// prepare() on a POSIX file system: the permission bits of what they make, and
// symbolic links where the game executable, a target or runner.exe is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "install/prepare.h"
#include "install/prepare_fixture.h"
#include "records/transaction.h"
#include "support/posix/file_mode.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::install {
namespace {

using glv::testing::ModeOf;
using glv::testing::ReadFileOrMissing;
using glv::testing::SnapshotTree;
using glv::testing::TempDir;
using glv::testing::TreeSnapshot;
using glv::testing::WriteFileOrDie;

class PreparePosixTest : public PrepareTest {
 protected:
  // Modes are compared as created, so the mask must be the usual one.
  void SetUp() override {
    PrepareTest::SetUp();
    old_mask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_mask_); }

  mode_t old_mask_ = 0;
};

TEST_F(PreparePosixTest, StagingAndRunnerAreTheOwnersAlone) {
  World w;
  ASSERT_EQ(w.Prepare(), "");
  EXPECT_EQ(ModeOf(w.fs.staging), "700");
  EXPECT_EQ(ModeOf(w.Work("runner.exe")), "700");
}

TEST_F(PreparePosixTest, LooksUpTargetsWithoutFollowingLinks) {
  World w;
  // A dangling link counts as an existing target: it is looked up, not followed.
  ASSERT_EQ(::unlink(w.Game("GlenvarrowUpdater.exe").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", w.Game("GlenvarrowUpdater.exe").c_str()), 0);
  ASSERT_EQ(w.Prepare(), "");
  auto journal = records::loadTransaction(platform::RealFileSystem(), w.opts);
  ASSERT_TRUE(journal.ok()) << journal.error().message();
  EXPECT_TRUE(journal->items[1].existed);
}

// Links on the way to the game executable: the name that counts is the final target's, and
// the install directory is where that target lies.
TEST_F(PreparePosixTest, FollowsLinksToTheGameExecutable) {
  const std::string not_game = "run the installed Glenvarrow game to update";
  const struct {
    const char* name;
    std::string executable;  // relative to the world's root
    std::string error;       // with "ROOT" for the root
    std::string resolved;    // the journal's executable on success
  } cases[] = {
      {"link to the game", "other/Shortcut.exe", "", "game/Glenvarrow.exe"},
      {"link named like the game", "other/Glenvarrow.exe", not_game, ""},
      {"missing directory", "other/missing/Glenvarrow.exe",
       "resolve ROOT/other/missing/Glenvarrow.exe: no such file or directory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string other = w.Sub("other");
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    WriteFileOrDie(other + "/Game.exe", "not the game");
    ASSERT_EQ(::symlink(w.Game("Glenvarrow.exe").c_str(), (other + "/Shortcut.exe").c_str()), 0);
    ASSERT_EQ(::symlink("Game.exe", (other + "/Glenvarrow.exe").c_str()), 0);
    const TreeSnapshot before = SnapshotTree(w.root);
    w.opts.executable = w.Sub(c.executable);
    std::string error = c.error;
    if (size_t at = error.find("ROOT"); at != std::string::npos) error.replace(at, 4, w.root);
    EXPECT_EQ(w.Prepare(), error);
    if (error.empty()) {
      auto journal = records::loadTransaction(platform::RealFileSystem(), w.opts);
      ASSERT_TRUE(journal.ok());
      EXPECT_EQ(journal->executable, w.Sub(c.resolved));
      EXPECT_TRUE(w.fs.staging.starts_with(w.game + "/" + std::string(records::kStagingPrefix)));
    } else {
      EXPECT_EQ(w.fs.staging, "");
      EXPECT_EQ(SnapshotTree(w.root), before);
    }
  }
}

TEST_F(PreparePosixTest, NeverWritesThroughALinkAtRunnerExe) {
  World w;
  WriteFileOrDie(w.Sub("victim"), "the player's file");
  ASSERT_EQ(::symlink(w.Sub("victim").c_str(), w.Work("runner.exe").c_str()), 0);
  ASSERT_EQ(w.Prepare(), "");
  EXPECT_EQ(ReadFileOrMissing(w.Work("runner.exe")), "the running updater");
  EXPECT_EQ(ModeOf(w.Work("runner.exe")), "700");
  EXPECT_EQ(ReadFileOrMissing(w.Sub("victim")), "the player's file");
}

}  // namespace
}  // namespace glv::install
