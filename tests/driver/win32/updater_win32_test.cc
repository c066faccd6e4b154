// The built Windows updater run as the game runs it: output redirected to a pipe, a workspace
// name Windows cannot hold, an update through prepare and install in a profile folder with a
// long, non-ASCII path, and a running runner.exe that prepare cannot replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/win32/wide.h"
#include "release/digest.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace glv {
namespace {

using platform::JoinPath;
using testing::ReadFileOrMissing;
using testing::RunProgram;
using testing::TempDir;
using testing::Utf8Path;
using testing::WriteFileOrDie;

const std::string kUpdater = GLV_UPDATER_PATH;
const std::string kStandIn = GLV_GLENVARROW_STANDIN_GAME_PATH;

// The GUI-subsystem exe still writes its result to standard output when the game redirects
// it, and to the -result file when there is no output at all.
TEST(UpdaterWin32, ResultReachesRedirectedOutputAndResultFile) {
  TempDir dir;
  testing::ProgramRun run = RunProgram(kUpdater, {"check"});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "{\"error\":\"missing workspace\",\"ok\":false}\n");

  run = RunProgram(kUpdater, {"frobnicate", "-work", dir.Sub("work")}, {.close_stdout = true});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");

  const std::string result = dir.Sub("Zoë result.json");
  run = RunProgram(kUpdater, {"frobnicate", "-result", result, "-work", dir.Sub("work")},
                   {.close_stdout = true});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFileOrMissing(result), "{\"error\":\"unknown updater command\",\"ok\":false}");
}

// A workspace named " " is one that Windows trims to nothing: the run refuses it as an
// invalid name, before the command word and without making anything, and no message reads
// as a success.
TEST(UpdaterWin32, WorkspaceNameWindowsTrimsToNothingIsRefused) {
  TempDir cwd;
  for (const char* work : {" ", "   "}) {
    SCOPED_TRACE(std::string("\"") + work + "\"");
    testing::ProgramRun run = RunProgram(kUpdater, {"bogus", "-work", work}, {.cwd = cwd.path()});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "{\"error\":\"abs " + std::string(work) + ": " +
                           platform::win32::SystemMessage(ERROR_INVALID_NAME) +
                           "\",\"ok\":false}\n");
    EXPECT_EQ(run.out.find("success"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(Utf8Path(cwd.path())));
  }
}

std::string Sha256(const std::string& path) {
  auto file = platform::RealFileSystem().OpenRead(path);
  if (!file.ok()) return "";
  auto digest = release::Digest(**file);
  return digest.ok() ? *digest : "";
}

// A player whose profile folder has a long path with non-ASCII names, an installed stand-in
// game, and a verified package in the workspace, as `download` leaves it.
class Player {
 public:
  Player() {
    std::string profile = dir_.Sub("Users\\Zoë Пользователь 用户");
    while (profile.size() < 280) profile = JoinPath(profile, "Сохранения 存档");
    data = JoinPath(profile, "Glenvarrow");
    work = JoinPath(data, "update");
    game = JoinPath(profile, "Games\\Glenvarrow");
    platform::FileSystem& fs = platform::RealFileSystem();
    EXPECT_TRUE(fs.MakeDirAll(work, 0700).ok());
    EXPECT_TRUE(fs.MakeDirAll(game, 0755).ok());
    Copy(kStandIn, JoinPath(game, "Glenvarrow.exe"));
    Copy(kUpdater, JoinPath(game, "GlenvarrowUpdater.exe"));
    WriteFileOrDie(JoinPath(game, "Glenvarrow.pck"), "old pack");
    WriteFileOrDie(JoinPath(data, "save.json"), "old save");

    testing::ZipBuilder zip;
    zip.Add({.name = "Glenvarrow.exe", .data = ReadFileOrMissing(kStandIn), .deflate = true})
        .File("Glenvarrow.pck", "new pack")
        .Add({.name = "GlenvarrowUpdater.exe",
              .data = ReadFileOrMissing(kUpdater),
              .deflate = true});
    const std::string package = JoinPath(work, "package.zip");
    WriteFileOrDie(package, zip.Build());
    records::Package windows{"https://packages.invalid/game.zip", Sha256(package),
                             static_cast<int64_t>(ReadFileOrMissing(package).size())};
    WriteFileOrDie(JoinPath(work, "release.json"),
                   testing::SignedEnvelope(testing::ReleaseJson(testing::TestRelease(windows))));
  }

  static void Copy(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(Utf8Path(from), Utf8Path(to),
                               std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  std::vector<std::string> StagingDirs() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(Utf8Path(game))) {
      if (e.path().filename().string().starts_with(".glenvarrow-update-")) {
        found.push_back(e.path().filename().string());
      }
    }
    return found;
  }

  std::string data, work, game;

 private:
  TempDir dir_;
};

TEST(UpdaterWin32, PrepareAndInstallInALongUnicodeProfile) {
  Player p;
  const std::string digest = Sha256(JoinPath(p.work, "package.zip"));
  testing::ProgramRun run = RunProgram(
      kUpdater, {"prepare", "-work", p.work, "-executable", JoinPath(p.game, "Glenvarrow.exe"),
                 "-release", "1:" + digest + ":test-release"});
  ASSERT_EQ(p.StagingDirs().size(), 1u) << run.err;
  EXPECT_EQ(run.out, "{\"ok\":true}\n");
  // The note of the staged release names where it was staged, in UTF-8 whatever the code page.
  const std::string staging = JoinPath(p.game, p.StagingDirs()[0]);
  std::string quoted;
  json::AppendQuoted(quoted, staging);
  EXPECT_EQ(ReadFileOrMissing(JoinPath(staging, "staged-release.json")),
            R"({"id":"test-release","sequence":1,"sha256":")" + digest + R"(","staging":)" +
                quoted + R"(,"message":"","cause":"","rollbacks":0})");

  // The running game hands over: it exits once the ready marker appears.
  WriteFileOrDie(JoinPath(p.game, "standin.cfg"),
                 "ready " + JoinPath(p.work, "ready") + "\nack confirm-exit\n");
  auto game = platform::RealProcesses().Start(JoinPath(p.game, "Glenvarrow.exe"), {});
  ASSERT_TRUE(game.ok()) << game.error().message();
  run = RunProgram(JoinPath(p.work, "runner.exe"),
                   {"install", "-work", p.work, "-parent", std::to_string((*game)->Id())});
  EXPECT_EQ(run.out, "{\"ok\":true}\n") << ReadFileOrMissing(JoinPath(p.work, "error.txt"));
  EXPECT_EQ(ReadFileOrMissing(JoinPath(p.game, "Glenvarrow.pck")), "new pack");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(p.work, "healthy")), "healthy");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(p.data, "save.json")), "old save");
  EXPECT_NE(ReadFileOrMissing(JoinPath(p.work, "transaction.json")).find("\"phase\":\"complete\""),
            std::string::npos);
  // The new game was started with the healthy path, non-ASCII characters intact.
  EXPECT_EQ(ReadFileOrMissing(JoinPath(p.game, "standin.log")),
            "\n--\t--update-ack\t" + JoinPath(p.work, "healthy") + "\n");
}

// A runner.exe still running from an earlier install cannot be overwritten: prepare fails,
// the staging directory goes, and the running file stays as it was.
TEST(UpdaterWin32, PrepareFailsOverARunningRunner) {
  Player p;
  const std::string runner = JoinPath(p.work, "runner.exe");
  Player::Copy(kStandIn, runner);
  WriteFileOrDie(JoinPath(p.work, "standin.cfg"),
                 "ready " + JoinPath(p.work, "stop") + "\nlinger 60000\n");
  auto running = platform::RealProcesses().Start(runner, {});
  ASSERT_TRUE(running.ok()) << running.error().message();

  testing::ProgramRun run = RunProgram(
      kUpdater, {"prepare", "-work", p.work, "-executable", JoinPath(p.game, "Glenvarrow.exe")});
  EXPECT_EQ(run.exit_code, 1);
  std::string escaped;  // as JSON writes it
  for (char c : runner) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_TRUE(run.out.starts_with("{\"error\":\"open " + escaped + ": ")) << run.out;
  EXPECT_TRUE(p.StagingDirs().empty());
  EXPECT_TRUE(ReadFileOrMissing(runner) == ReadFileOrMissing(kStandIn));

  WriteFileOrDie(JoinPath(p.work, "stop"), "");
  ASSERT_TRUE((*running)->Wait().ok());
}

}  // namespace
}  // namespace glv
