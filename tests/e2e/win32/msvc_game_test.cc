// A game built for the MSVC ABI (tests/host/msvc_game.c, compiled by clang for the MSVC target
// and linked by lld-link against glenvarrow_host.lib) installed with glenvarrow_host.dll, and
// updated through the DLL's C interface, with its arguments in the ANSI code page and
// everything under a directory whose name that code page cannot hold, as under the profile of
// a player with such a user name: version 1 to version 2, which confirms its start; version 2
// to a version 3 that fails to start and is rolled back, then held at the next start, and a
// version 4 offered and installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "support/await.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "support/zip_builder.h"

namespace glv {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;
using testing::Await;
using testing::ReadFileOrMissing;
using testing::SnapshotTree;
using testing::TreeSnapshot;
using testing::WriteFileOrDie;
using namespace std::chrono_literals;

const char* const kGameFiles[] = {"Glenvarrow.exe", "Glenvarrow.pck", "GlenvarrowUpdater.exe"};

// The installation <root>/game (the MSVC game, its DLL and pack, the updater, and the game's
// configuration), the player data <root>/data with the workspace <root>/data/update, and the
// releases on a loopback server. <root> is named in Latin, Cyrillic and CJK letters: outside
// code page 1252, and outside any other single ANSI code page.
class MsvcGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(fs::canonical(tmp_.path()).string(), "Größe Русский 名前");
    game_ = JoinPath(root_, "game");
    data_ = JoinPath(root_, "data");
    work_ = JoinPath(data_, "update");
    for (const std::string& dir : {game_, data_}) fs::create_directories(testing::Utf8Path(dir));
    msvc_game_ = ReadFileOrMissing(GLV_MSVC_GAME_PATH);
    updater_ = ReadFileOrMissing(GLV_UPDATER_PATH);
    const std::string dll = ReadFileOrMissing(GLV_HOST_DLL_PATH);
    ASSERT_NE(msvc_game_, "<missing>");
    ASSERT_NE(updater_, "<missing>");
    ASSERT_NE(dll, "<missing>");

    // Bytes after a program leave it runnable and tell one build from the other.
    for (const auto& [name, bytes] : Build(1, "")) WriteFileOrDie(JoinPath(game_, name), bytes);
    WriteFileOrDie(JoinPath(game_, "glenvarrow_host.dll"), dll);
    WriteFileOrDie(JoinPath(game_, "game.cfg"),
                   "work " + work_ + "\nurl " + server_.URL("/release") + "\n");
    WriteFileOrDie(JoinPath(data_, "save.json"), "{\"chapter\":7}");
    WriteFileOrDie(JoinPath(data_, "settings.cfg"), "volume=80\n");
  }

  void TearDown() override {
    for (int64_t pid : testing::ProgramsRunningUnder(root_)) testing::KillProgram(pid);
    EXPECT_TRUE(Await([&] { return testing::ProgramsRunningUnder(root_).empty(); }, 15s));
  }

  // The game files of release `sequence`; its pack file carries `pack_extra`.
  TreeSnapshot Build(int sequence, const std::string& pack_extra) const {
    const std::string v = std::to_string(sequence);
    return {{"Glenvarrow.exe", msvc_game_ + "\nbuild " + v + "\n"},
            {"Glenvarrow.pck", "pack " + v + pack_extra + "\n"},
            {"GlenvarrowUpdater.exe", updater_ + "\nupdater of build " + v + "\n"}};
  }

  // Publishes `files` as release `sequence`: its package and the signed release document.
  void Publish(int sequence, const TreeSnapshot& files) {
    const std::string v = std::to_string(sequence);
    testing::ZipBuilder zip;
    for (const auto& [name, bytes] : files) zip.File(name, bytes);
    const std::string package = zip.Build();
    const std::string package_path = "/glenvarrow-" + v + "-windows.zip";
    const std::string release =
        "{\"id\":\"glenvarrow-" + v + "\",\"sequence\":" + v + ",\"version\":\"" + v +
        ".0\",\"packages\":{\"macos\":{\"url\":\"https://downloads.invalid/m.zip\",\"sha256\":\"" +
        std::string(64, 'c') + "\",\"size\":1},\"windows\":{\"url\":\"" +
        server_.URL(package_path) + "\",\"sha256\":\"" + testing::Sha256Hex(package) +
        "\",\"size\":" + std::to_string(package.size()) + "}}}";
    server_.Set(package_path, {.body = package});
    server_.Set("/release", {.body = testing::SignedEnvelope(release)});
    package_sizes_.push_back(std::to_string(package.size()));
  }

  // The player starts the installed game; returns once that process has ended by itself.
  void PlayerStartsTheGame() {
    const testing::ProgramRun run =
        testing::RunProgram(JoinPath(game_, "Glenvarrow.exe"), {}, {.cwd = game_, .timeout = 90s});
    ASSERT_EQ(run.failure, "");
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0);
  }

  // The three game files as installed.
  TreeSnapshot GameFiles() const {
    TreeSnapshot files;
    for (const char* name : kGameFiles) files[name] = ReadFileOrMissing(JoinPath(game_, name));
    return files;
  }

  std::string Workspace(const std::string& name) const {
    return ReadFileOrMissing(JoinPath(work_, name));
  }
  std::string GameLog() const { return ReadFileOrMissing(JoinPath(game_, "game.log")); }

  // Waits for the install that the game began to end, with the document it answered.
  std::string InstallAnswer() const {
    EXPECT_TRUE(Await([&] { return Workspace("host-install.json") != "<missing>"; }, 90s));
    EXPECT_TRUE(Await([&] { return testing::ProgramsRunningUnder(root_).empty(); }, 90s));
    return Workspace("host-install.json");
  }

  testing::TempDir tmp_;
  testing::TestHttpServer server_;
  std::string root_, game_, data_, work_;
  std::string msvc_game_, updater_;
  std::vector<std::string> package_sizes_;
};

// What version `v` logs for an update to `to` that it downloads (a package of `size` bytes),
// prepares and begins, and what `to` logs when it confirms its start.
std::string UpdateLog(int v, int to, const std::string& size) {
  const std::string from = "v" + std::to_string(v) + " ";
  const std::string next = std::to_string(to);
  return from + "check glenvarrow-" + next + " version " + next + ".0 sequence " + next +
         " newer 1 cached 0 held 0\n" + from + "download ok last " + size + "/" + size +
         " repeated 0\n" + from + "prepare ok\n" + from + "begin_install ok\n" + "v" + next +
         " startup ran=\"\" exit_now=0 confirm=1 recovered=0 problem=\"\"\n";
}

TEST_F(MsvcGameTest, UpdatesUnderAPathOutsideTheAnsiCodePage) {
  const TreeSnapshot data_before = SnapshotTree(data_, {"update"});
  const TreeSnapshot v2 = Build(2, "");
  Publish(2, v2);

  // Version 1 updates itself to version 2, which confirms its start: the acknowledgment path
  // that its ANSI arguments mangle reaches the library intact.
  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());
  EXPECT_EQ(InstallAnswer(), "{\"ok\":true}");
  EXPECT_NE(Workspace("transaction.json").find("\"phase\":\"complete\""), std::string::npos);
  EXPECT_EQ(GameFiles(), v2);
  EXPECT_EQ(SnapshotTree(data_, {"update"}), data_before);
  EXPECT_EQ(GameLog(), "v1 startup ran=\"\" exit_now=0 confirm=0 recovered=0 problem=\"\"\n" +
                           UpdateLog(1, 2, package_sizes_[0]) + "v2 confirm ok\n");
}

TEST_F(MsvcGameTest, RolledBackReleaseIsHeldUntilAHigherSequence) {
  const TreeSnapshot v2 = Build(2, "");
  for (const auto& [name, bytes] : v2) WriteFileOrDie(JoinPath(game_, name), bytes);
  const TreeSnapshot data_before = SnapshotTree(data_, {"update"});

  // Version 2 updates to a version 3 that fails to start: version 2 and the player data come
  // back, and the restored game learns why.
  Publish(3, Build(3, " fail-start"));
  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());
  const std::string rolled_back =
      "new game exited before startup completed: exit status 3; previous game and garden "
      "restored";
  EXPECT_EQ(InstallAnswer(), "{\"error\":\"" + rolled_back + "\",\"ok\":false}");
  EXPECT_TRUE(Await([&] { return GameLog().find("recovered: ") != std::string::npos; }));
  EXPECT_TRUE(Await([&] { return testing::ProgramsRunningUnder(root_).empty(); }));
  EXPECT_NE(Workspace("transaction.json").find("\"phase\":\"recovered\""), std::string::npos);
  EXPECT_EQ(GameFiles(), v2);
  EXPECT_EQ(SnapshotTree(data_, {"update"}), data_before);
  EXPECT_EQ(ReadFileOrMissing(JoinPath(game_, "glenvarrow_host.dll")),
            ReadFileOrMissing(GLV_HOST_DLL_PATH));

  // At the player's next start version 3 is held as broken, with the reason; nothing is
  // installed.
  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());
  EXPECT_EQ(GameFiles(), v2);

  // Version 4, of a higher sequence, is offered and installed.
  const TreeSnapshot v4 = Build(4, "");
  Publish(4, v4);
  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());
  EXPECT_EQ(InstallAnswer(), "{\"ok\":true}");
  EXPECT_EQ(GameFiles(), v4);
  EXPECT_EQ(SnapshotTree(data_, {"update"}), data_before);

  const std::string clean =
      "v2 startup ran=\"clean\" exit_now=0 confirm=0 recovered=0 problem=\"\"\n";
  EXPECT_EQ(
      GameLog(),
      "v2 startup ran=\"\" exit_now=0 confirm=0 recovered=0 problem=\"\"\n" +
          UpdateLog(2, 3, package_sizes_[0]) +
          "v3 fails to start\n"
          "v2 startup ran=\"clean\" exit_now=0 confirm=0 recovered=1 problem=\"\"\n"
          "v2 recovered: " +
          rolled_back + "\n" + clean +
          "v2 check glenvarrow-3 version 3.0 sequence 3 newer 0 cached 1 held 1: broken release: " +
          rolled_back + "\n" + clean + UpdateLog(2, 4, package_sizes_[1]) + "v4 confirm ok\n");
}

}  // namespace
}  // namespace glv
