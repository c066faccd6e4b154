// A virus scanner holds a game file open without sharing it for deletion while the updater
// needs to rename it, and the updater is killed while it waits: the new Glenvarrow.exe held
// during the install, the backup of Glenvarrow.exe held during the rollback. The rename over
// the game's name is the only step that waits, so Glenvarrow.exe is whole all the while, and
// once the scanner lets go the game's next start recovers the previous game.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "install/player_data.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/win32/wide.h"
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
using testing::ReadFileOrMissing;
using testing::SnapshotTree;
using testing::TreeSnapshot;

// A scanner's look at `path`: reading, without letting anyone delete or rename the file.
class Hold {
 public:
  explicit Hold(const std::string& path)
      : handle_(CreateFileW(platform::win32::ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Hold() { Release(); }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (held()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

class HeldFileTest : public ::testing::Test {
 protected:
  platform::Processes& processes_ = platform::RealProcesses();

  void SetUp() override {
    // The restored game that recover starts last gives up soon if it looks for the marker
    // only after the test has removed its directory.
    layout_.Configure({"ready " + JoinPath(layout_.work, "ready"), "ack confirm", "linger 5000"});
    old_game_ = layout_.GameTree();
    new_exe_ = SnapshotTree(JoinPath(layout_.staging, "new")).at("Glenvarrow.exe");
  }

  // Starts the updater with `command` for the game that runs from the install directory (the
  // player's start), and kills it once `waiting` exists: the updater made that name just
  // before the rename that the hold keeps waiting. Returns whether it was still running then.
  bool KillWhileWaiting(const std::string& command, const std::string& waiting) {
    layout_.StartPreviousGame();
    Result<std::unique_ptr<platform::Process>> updater = processes_.Start(
        GLV_UPDATER_PATH,
        {command, "-work", layout_.work, "-parent", std::to_string(layout_.opts.parent)});
    EXPECT_TRUE(updater.ok()) << updater.error().message();
    if (!updater.ok()) return false;
    const int64_t id = (*updater)->Id();
    EXPECT_TRUE(Await([&] { return fs::exists(waiting) || !processes_.processAlive(id); }));
    const bool waited = processes_.processAlive(id);
    (*updater)->Kill().Ignore();
    (*updater)->Wait().status().Ignore();
    EXPECT_TRUE(layout_.previous_game()->Wait().ok());
    return waited;
  }

  // The game's next start once the scanner has let go: recover restores the previous game.
  void RecoverRestores() {
    fs::remove(JoinPath(layout_.work, "ready"));
    layout_.StartPreviousGame();
    const std::string result = tmp_.Sub("result.json");
    Result<std::unique_ptr<platform::Process>> recover = processes_.Start(
        GLV_UPDATER_PATH, {"recover", "-work", layout_.work, "-parent",
                           std::to_string(layout_.opts.parent), "-result", result});
    ASSERT_TRUE(recover.ok()) << recover.error().message();
    ASSERT_TRUE((*recover)->Wait().ok());
    EXPECT_EQ(
        ReadFileOrMissing(result),
        R"({"error":"update was interrupted; previous game and garden restored","ok":false})");
    EXPECT_EQ(layout_.GameTree(), old_game_);
  }

  std::string GameExe() const { return layout_.GameTree().at("Glenvarrow.exe"); }

  testing::TempDir tmp_;
  InstallLayout layout_;
  TreeSnapshot old_game_;
  std::string new_exe_;
};

TEST_F(HeldFileTest, HeldNewGameDuringTheInstall) {
  const records::item& exe = layout_.plan.items[2];
  Hold scanner(exe.source);
  ASSERT_TRUE(scanner.held());
  ASSERT_TRUE(KillWhileWaiting("install", exe.backup)) << "the install did not wait";
  EXPECT_EQ(GameExe(), old_game_.at("Glenvarrow.exe"));
  scanner.Release();
  RecoverRestores();
}

TEST_F(HeldFileTest, HeldBackupDuringTheRollback) {
  // An install that died after its swap, before the new game confirmed.
  ASSERT_TRUE(install::BackUpPlayerData(platform::RealFileSystem(), layout_.data,
                                        layout_.player_data_backup)
                  .ok());
  for (records::item& it : layout_.plan.items) {
    fs::create_hard_link(it.target, it.backup);
    fs::rename(it.source, it.target);
    it.installed = true;
  }
  layout_.plan.phase = "installing";
  layout_.SavePlan();
  const records::item& exe = layout_.plan.items[2];
  Hold scanner(exe.backup);
  ASSERT_TRUE(scanner.held());
  ASSERT_TRUE(KillWhileWaiting("recover", exe.backup + ".restore")) << "the rollback did not wait";
  EXPECT_EQ(GameExe(), new_exe_);
  scanner.Release();
  RecoverRestores();
}

}  // namespace
}  // namespace glv
