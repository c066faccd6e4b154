// One run at a time in a workspace: a run that finds it taken changes nothing, a killed holder
// never leaves it taken, and prepare leaves an interrupted install for recover.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "http/real_env.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "records/transaction.h"
#include "support/await.h"
#include "support/install_layout.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::driver {
namespace {

using glv::testing::InstallLayout;
using glv::testing::ReadFileOrMissing;
using glv::testing::SnapshotTree;
using glv::testing::TreeSnapshot;
using platform::JoinPath;
using namespace std::chrono_literals;

constexpr char kBusy[] = "another updater run is using this workspace";

Status RunUpdater(const std::vector<std::string>& args) {
  platform::Env env = http::RealEnv();
  std::string result_path;
  return run(args, env, RealCommands(), result_path);
}

std::unique_ptr<platform::FileLock> Lock(const std::string& work) {
  Result<std::unique_ptr<platform::FileLock>> lock =
      platform::TryLockFile(JoinPath(work, "updater.lock"));
  EXPECT_TRUE(lock.ok()) << lock.error().message();
  return lock.ok() ? std::move(lock).value() : nullptr;
}

// The whole installation: the game, the player data, the workspace and the staging directory.
TreeSnapshot Everything(const InstallLayout& layout) {
  return SnapshotTree(platform::DirName(layout.data));
}

// While another run holds the workspace, every command that changes the workspace, the
// staging directory or the game is refused at once and writes nothing, not even error.txt:
// the last install's message stays for the game. check, which only caches verified metadata,
// runs on.
TEST(WorkspaceLockTest, BusyWorkspaceRefusesEveryRunThatChangesIt) {
  InstallLayout layout;
  layout.plan.phase = "installing";  // what recover and clean would act on
  layout.SavePlan();
  glv::testing::WriteFileOrDie(JoinPath(layout.work, "error.txt"), "the last install's reason");
  std::unique_ptr<platform::FileLock> held = Lock(layout.work);
  ASSERT_NE(held, nullptr);
  const TreeSnapshot before = Everything(layout);
  // This test's own process stands in for a game that is still running.
  const std::string parent = std::to_string(platform::CurrentProcessId());

  for (const char* command : {"download", "prepare", "install", "recover", "clean"}) {
    SCOPED_TRACE(command);
    Status refused = RunUpdater({"GlenvarrowUpdater.exe", command, "-work", layout.work, "-parent",
                                 parent, "-executable", layout.opts.executable});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), kBusy);
    EXPECT_EQ(Everything(layout), before);
  }
  Status checked = RunUpdater({"GlenvarrowUpdater.exe", "check", "-work", layout.work});
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "updates require HTTPS (HTTP is allowed only on loopback)");

  held.reset();
  EXPECT_NE(Lock(layout.work), nullptr);
}

// An install waits for the game to exit, holding the workspace: a second run of the updater
// answers at once that it is busy, and once the install is killed the workspace is free.
TEST(WorkspaceLockTest, SecondRunIsRefusedAndAKilledHolderFreesTheWorkspace) {
  InstallLayout layout;
  const std::string ready = JoinPath(layout.work, "ready");
  Result<std::unique_ptr<platform::Process>> install = platform::RealProcesses().Start(
      GLV_UPDATER_PATH,
      {"install", "-work", layout.work, "-parent", std::to_string(platform::CurrentProcessId())});
  ASSERT_TRUE(install.ok()) << install.error().message();
  glv::testing::Await([&] { return ReadFileOrMissing(ready) != "<missing>"; }, 60s);
  ASSERT_EQ(ReadFileOrMissing(ready), "ready");

  const std::string journal = ReadFileOrMissing(JoinPath(layout.work, "transaction.json"));
  for (const char* command : {"prepare", "recover", "clean"}) {
    SCOPED_TRACE(command);
    glv::testing::ProgramRun second = glv::testing::RunProgram(
        GLV_UPDATER_PATH,
        {command, "-work", layout.work, "-parent", "1", "-executable", layout.opts.executable});
    EXPECT_EQ(second.out, std::string("{\"error\":\"") + kBusy + "\",\"ok\":false}\n");
    EXPECT_EQ(second.exit_code, 1);
  }
  EXPECT_EQ(ReadFileOrMissing(JoinPath(layout.work, "error.txt")), "<missing>");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(layout.work, "transaction.json")), journal);

  ASSERT_TRUE((*install)->Kill().ok());
  (*install)->Wait().status().Ignore();
  EXPECT_NE(Lock(layout.work), nullptr);
  EXPECT_EQ(layout.Journal().phase, "prepared");
}

// A new plan would write over the only journal that names the interrupted install's backups
// and player data copies.
TEST(WorkspaceLockTest, PrepareLeavesAnInterruptedInstallForRecover) {
  InstallLayout layout;
  layout.plan.phase = "installing";
  layout.SavePlan();
  const TreeSnapshot before = Everything(layout);
  Status prepared = RunUpdater({"GlenvarrowUpdater.exe", "prepare", "-work", layout.work,
                                "-executable", layout.opts.executable});
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message(), "an interrupted install must be recovered first");
  TreeSnapshot after = Everything(layout);
  after.erase(platform::BaseName(layout.data) + "/" + platform::BaseName(layout.work) +
              "/updater.lock");
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace glv::driver
