// What a game sees of glenvarrow-host through its public headers: the C interface's refusals
// and messages, and the C++ wrapper over it. The update itself through both is in tests/e2e.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "glenvarrow/host.h"
#include "glenvarrow/host.hpp"
#include "platform/file_system.h"
#include "platform/path.h"
#include "support/temp_dir.h"

namespace glv {
namespace {

// Settings without a workspace or a game make no handle, and glv_host_error(NULL) says why,
// until the next glv_host_create on the thread.
TEST(CInterfaceTest, CreateRefusesMissingSettingsWithTheReason) {
  const struct {
    std::string name;
    bool given;
    const char* work;
    const char* game;
    std::string expected;
  } cases[] = {
      {"no settings", false, "update", "Glenvarrow.exe", "missing settings"},
      {"NULL work", true, nullptr, "Glenvarrow.exe", "empty work setting"},
      {"empty work", true, "", "Glenvarrow.exe", "empty work setting"},
      {"no game either", true, "", nullptr, "empty work setting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const glv_host_settings settings = {c.work, c.game, nullptr, 1};
    glv_host* host = glv_host_create(c.given ? &settings : nullptr);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(std::string(glv_host_error(nullptr)), c.expected);
    // A call without a handle fails and does not disturb the reason.
    EXPECT_EQ(glv_host_prepare(nullptr), 0);
    EXPECT_EQ(std::string(glv_host_error(nullptr)), c.expected);
    glv_host_destroy(host);
  }

  // A NULL game is the running executable.
  for (const char* game : {"Glenvarrow.exe", static_cast<const char*>(nullptr)}) {
    const glv_host_settings settings = {"update", game, nullptr, 1};
    glv_host* host = glv_host_create(&settings);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(std::string(glv_host_error(host)), "");
    EXPECT_EQ(std::string(glv_host_error(nullptr)), "no handle");
    glv_host_destroy(host);
  }
}

// Before a check has held anything back there is no hold to tell of or to retry, through
// either interface; the release itself is held by tests/host/host_test.cc and tests/e2e.
TEST(CInterfaceTest, NothingHeldBeforeACheckHeldSomething) {
  const glv_host_settings settings = {"update", nullptr, nullptr, 1};
  glv_host* host = glv_host_create(&settings);
  ASSERT_NE(host, nullptr);
  const char* message = "untouched";
  EXPECT_EQ(glv_host_held(host, &message), 0);
  EXPECT_EQ(std::string(message), "untouched");
  EXPECT_EQ(glv_host_held(host, nullptr), 0);
  EXPECT_EQ(glv_host_retry_held(host), 0);
  EXPECT_EQ(std::string(glv_host_error(host)), "no held release to retry");
  glv_host_destroy(host);
  EXPECT_EQ(glv_host_held(nullptr, &message), 0);
  EXPECT_EQ(glv_host_retry_held(nullptr), 0);
  EXPECT_EQ(glv_host_download_cached(nullptr), 0);

  glenvarrow::Host wrapped(glenvarrow::Settings{"update", "", "", 1});
  EXPECT_EQ(wrapped.RetryHeld().message(), "no held release to retry");
}

// Nothing is reused before a download, and nothing for no handle.
TEST(CInterfaceTest, NothingReusedBeforeADownload) {
  const glv_host_settings settings = {"update", nullptr, nullptr, 1};
  glv_host* host = glv_host_create(&settings);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(glv_host_download_reused(host), 0);
  EXPECT_EQ(glv_host_download_reused(nullptr), 0);
  glv_host_destroy(host);
  EXPECT_EQ(glenvarrow::Host(glenvarrow::Settings{"update", "", "", 1}).DownloadReused(), 0);
}

// The version is the project's, as text and as the number that grows with it, and the same
// through the wrapper.
TEST(CInterfaceTest, VersionIsTheProjectsAsTextAndNumber) {
  uint32_t number = 0;
  const std::string text = glv_host_version(&number);
  EXPECT_EQ(text, GLV_PROJECT_VERSION);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
  EXPECT_EQ(number, major * 1000000 + minor * 1000 + patch);
  EXPECT_EQ(std::string(glv_host_version(nullptr)), text);
  const glv_host_version_fn looked_up = &glv_host_version;
  EXPECT_EQ(std::string(looked_up(nullptr)), text);
  uint32_t wrapped = 0;
  EXPECT_EQ(glenvarrow::Version(&wrapped), text);
  EXPECT_EQ(wrapped, number);
}

// A wrapper whose handle could not be made fails every call with the reason, and reports it
// as the start-up check's problem, so that the game carries on.
TEST(CppWrapperTest, HostWithoutAHandleReportsWhy) {
  glenvarrow::Settings settings;
  settings.game = "Glenvarrow.exe";
  glenvarrow::Host host(settings);
  EXPECT_FALSE(host.valid());

  const glenvarrow::Startup startup = host.HandleStartup({"Glenvarrow.exe"});
  EXPECT_EQ(startup.problem, "empty work setting");
  EXPECT_FALSE(startup.exit_now || startup.confirm_pending || startup.recovered);
  const glenvarrow::Result<glenvarrow::Release> release = host.Check("https://x.invalid/r");
  EXPECT_FALSE(release.ok());
  EXPECT_EQ(release.message(), "empty work setting");
  EXPECT_EQ(host.Download().message(), "empty work setting");
  EXPECT_EQ(host.Prepare().message(), "empty work setting");
  EXPECT_EQ(host.BeginInstall().message(), "empty work setting");
  EXPECT_EQ(host.ConfirmStarted().message(), "empty work setting");
  EXPECT_EQ(host.RetryHeld().message(), "empty work setting");
  host.CancelDownload();

  // The reason travels with the object, not with the thread's last glv_host_create.
  glenvarrow::Host other(glenvarrow::Settings{"update", "Glenvarrow.exe", "", 1});
  EXPECT_TRUE(other.valid());
  glenvarrow::Host moved = std::move(host);
  EXPECT_EQ(moved.Prepare().message(), "empty work setting");
}

// While another run of the updater holds the workspace, the start-up check runs nothing and
// both interfaces tell the game to try later rather than that something failed.
TEST(PublicInterfaceTest, BusyWorkspaceIsTryLater) {
  testing::TempDir dir;
  const std::string work = platform::JoinPath(dir.Sub("data"), "update");
  std::filesystem::create_directories(testing::Utf8Path(work));
  testing::WriteFileOrDie(platform::JoinPath(work, "transaction.json"), R"({"phase":"complete"})");
  auto held = platform::TryLockFile(platform::JoinPath(work, "updater.lock"));
  ASSERT_TRUE(held.ok() && *held != nullptr);
  const std::string game = platform::JoinPath(dir.Sub("game"), "Glenvarrow.exe");
  const char* argv[] = {"Glenvarrow.exe"};

  const glv_host_settings settings = {work.c_str(), game.c_str(), nullptr, 1};
  glv_host* host = glv_host_create(&settings);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(glv_host_try_later(host), 0);
  glv_host_startup startup;
  glv_host_handle_startup(host, 1, argv, &startup);
  EXPECT_EQ(std::string(startup.problem), "the updater is busy in this workspace; try later");
  EXPECT_EQ(std::string(startup.ran), "");
  EXPECT_EQ(glv_host_try_later(host), 1);
  // A later failure of another kind is no longer "try later".
  EXPECT_EQ(glv_host_prepare(host), 0);
  EXPECT_EQ(glv_host_try_later(host), 0);
  glv_host_destroy(host);
  EXPECT_EQ(glv_host_try_later(nullptr), 0);

  glenvarrow::Host wrapped(glenvarrow::Settings{work, game, "", 1});
  const glenvarrow::Startup wrapped_startup = wrapped.HandleStartup(1, argv);
  EXPECT_TRUE(wrapped_startup.try_later);
  EXPECT_EQ(wrapped_startup.problem, "the updater is busy in this workspace; try later");
  EXPECT_FALSE(wrapped.Prepare().try_later());
}

}  // namespace
}  // namespace glv
