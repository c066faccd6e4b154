// The built updater on a POSIX system: the workspace it makes is the owner's alone, and any
// name the system can hold is a workspace, even one Windows would refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace glv {
namespace {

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

}  // namespace
}  // namespace glv
