// glenvarrow-host on POSIX: a FIFO planted among the workspace's state files blocks neither the
// game's start nor its check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/faulty_processes.h"
#include "support/posix/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace glv::host {
namespace {

using platform::JoinPath;
using testing::FifoWatchdog;
using testing::WriteFileOrDie;

// Three hosts run in turn over one workspace, and the FIFOs pile up: the first start meets one,
// the second two, and the check all four.
TEST(HostPosixTest, AStateFileThatIsAFifoBlocksNeitherStartNorCheck) {
  testing::TempDir tmp;
  const std::string work = JoinPath(tmp.Sub("data"), "update");
  const std::string game_dir = tmp.Sub("game");
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(game_dir);
  WriteFileOrDie(JoinPath(game_dir, "Glenvarrow.exe"), "game");
  WriteFileOrDie(JoinPath(game_dir, "GlenvarrowUpdater.exe"), "updater v3");
  WriteFileOrDie(JoinPath(work, "runner.exe"), "updater v3");
  testing::FaultyProcesses processes(platform::RealProcesses());
  Settings settings{.work = work, .game = JoinPath(game_dir, "Glenvarrow.exe"), .sequence = 3};
  settings.limits.recovered_message = std::chrono::milliseconds(0);
  settings.limits.poll = std::chrono::milliseconds(1);

  // Declared outside the inner blocks and before the last Host, so each watchdog outlives the
  // hosts that may open its FIFO.
  std::vector<std::unique_ptr<FifoWatchdog>> watchdogs;
  // EXPECT_EQ, not ASSERT_EQ: a fatal assertion returns without a value, which does not compile in
  // a lambda that returns the path.
  auto plant = [&](const char* name) {
    const std::string path = JoinPath(work, name);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    watchdogs.push_back(std::make_unique<FifoWatchdog>(path));
    return path;
  };
  const std::string journal = plant("transaction.json");
  // Compared as a whole with the reported problem, so a change to the wording of this error breaks
  // the test.
  const std::string refused = "open " + journal + ": not a regular file";
  {
    Host host(settings, platform::RealFileSystem(), processes);
    const Startup startup = host.HandleStartup({"Glenvarrow.exe"});
    ASSERT_TRUE(startup.problem.has_value());
    EXPECT_EQ(startup.problem->message(), refused);
    EXPECT_EQ(startup.ran, "");
  }
  plant("error.txt");
  {
    Host host(settings, platform::RealFileSystem(), processes);
    // The journal is still a FIFO, so the same problem is expected again; recovery must be
    // reported all the same, with an empty message because error.txt cannot be read either.
    const Startup startup = host.HandleStartup({"Glenvarrow.exe", "--", "--update-recovered"});
    EXPECT_TRUE(startup.recovered);
    EXPECT_EQ(startup.recovered_message, "");
    ASSERT_TRUE(startup.problem.has_value());
    EXPECT_EQ(startup.problem->message(), refused);
  }
  // The notes of the hold are read by every check; unreadable, they hold nothing back.
  plant("held-release.json");
  plant("installing-release.json");
  // Queued before Check, which takes this reply in place of a real process's. Its sequence 4
  // against the 3 in settings is what makes the release newer.
  processes.FakeExit(
      1, 0,
      R"({"cached":false,"ok":true,"release":{"id":"g-4","sequence":4,"version":"4",)"
      R"("packages":{"windows":{"url":"https://x.invalid/p.zip","sha256":"ab","size":7}}}})");
  Host host(settings, platform::RealFileSystem(), processes);
  Result<CheckResult> checked = host.Check("https://example.invalid/release");
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  EXPECT_TRUE(checked->newer);
  EXPECT_FALSE(checked->held);
  // All three hosts share this object, so a count of one also shows that neither start launched a
  // process.
  EXPECT_EQ(processes.started().size(), 1u);
}

}  // namespace
}  // namespace glv::host
