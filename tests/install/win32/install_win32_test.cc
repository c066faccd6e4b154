// install on Windows with a second copy of the game running from the installed Glenvarrow.exe,
// whose file Windows then refuses to replace: found before the first move, and waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "install/install.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::install {
namespace {

using glv::testing::InstallLayout;
using glv::testing::TempDir;
using glv::testing::TreeSnapshot;

// A second copy, closed within the wait, lets the install go through; left running, it is
// named with its process id, nothing changes, and the previous game comes back.
TEST(InstallWin32, SecondCopyOfTheGameIsWaitedForThenNamed) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    int linger_ms;  // how long the second copy runs
    bool goes_through;
  } cases[] = {
      {"closed within the wait", 500, true},
      {"left running", 30000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLayout layout;
    // Every copy of the stand-in reads this: the previous game exits at the ready marker, a
    // copy started with an acknowledgment path confirms and runs on for the linger time.
    layout.Configure({"ready " + platform::JoinPath(layout.work, "ready"), "ack confirm-late 0",
                      "linger " + std::to_string(c.linger_ms)});
    layout.StartPreviousGame();
    const TreeSnapshot game = layout.GameTree();
    platform::Processes& processes = platform::RealProcesses();
    TempDir elsewhere;
    Result<std::unique_ptr<platform::Process>> second =
        processes.Start(layout.plan.executable, {"--", "--update-ack", elsewhere.Sub("healthy")});
    ASSERT_TRUE(second.ok()) << second.error().message();
    platform::Env env{&platform::RealFileSystem(), nullptr, &processes};

    Status result = install(layout.opts, env, {.exit_wait = 20s, .startup_wait = 20s});
    const int64_t pid = (*second)->Id();
    (*second)->Kill().Ignore();
    (*second)->Wait().status().Ignore();
    if (c.goes_through) {
      EXPECT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(layout.Journal().phase, "complete");
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Glenvarrow.exe is still running (process " +
                                            std::to_string(pid) + "); close it and try again");
    EXPECT_EQ(layout.Journal().phase, "prepared");
    EXPECT_EQ(layout.GameTree(), game);
  }
}

}  // namespace
}  // namespace glv::install
