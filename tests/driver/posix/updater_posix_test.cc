// The built updater on a POSIX system: the workspace it makes is the owner's alone, any name the
// system can hold is a workspace, even one Windows would refuse, and a FIFO among its state
// files blocks no command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/posix/fifo_watchdog.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace glv {
namespace {

using testing::FifoWatchdog;
using testing::PermissionOf;
using testing::ProgramRun;
using testing::RunProgram;
using testing::TempDir;

TEST(UpdaterPosixTest, WorkspaceIsMadeForTheOwnerBeforeTheCommandWordIsJudged) {
  const struct {
    const char* name;
    std::string work;  // relative to the working directory
    std::vector<std::string> made;
  } cases[] = {
      {"nested", "W/inner", {"W", "W/inner"}},
      // Windows trims such a name to nothing; here it is an ordinary name.
      {"a single space", " ", {" "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    const ProgramRun run =
        RunProgram(GLV_UPDATER_PATH, {"bogus", "-work", c.work}, {.cwd = cwd.path()});
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.out, "{\"error\":\"unknown updater command\",\"ok\":false}\n");
    EXPECT_EQ(run.exit_code, 1);
    for (const std::string& dir : c.made) {
      EXPECT_EQ(PermissionOf(cwd.Sub(dir)), 0700u) << dir;
    }
  }
}

// A state file of the workspace that is a FIFO (or anything but a regular file) ends the
// command at once with the refusal; none waits on it.
TEST(UpdaterPosixTest, AStateFileThatIsNoRegularFileIsRefusedAtOnce) {
  const struct {
    const char* command;
    const char* file;
  } cases[] = {
      {"install", "transaction.json"}, {"recover", "transaction.json"},
      {"clean", "transaction.json"},   {"download", "release.json"},
      {"prepare", "release.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir data;
    const std::string work = data.Sub("update");
    std::filesystem::create_directory(work);
    const std::string fifo = work + "/" + c.file;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::WriteFileOrDie(data.Sub("Glenvarrow.exe"), "game");
    FifoWatchdog watchdog(fifo);
    const ProgramRun run = RunProgram(
        GLV_UPDATER_PATH, {c.command, "-work", work, "-executable", data.Sub("Glenvarrow.exe")},
        {.timeout = std::chrono::seconds(20)});
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.out, "{\"error\":\"open " + fifo + ": not a regular file\",\"ok\":false}\n");
    EXPECT_EQ(run.exit_code, 1);
  }
}

}  // namespace
}  // namespace glv
