// clean on POSIX, where a hold of runner.exe makes a private copy beside it: what a game killed
// while it held runner.exe left of that copy goes at the next clean, whatever the journal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "install/clean.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"

namespace glv::install {
namespace {

namespace fs = std::filesystem;
using glv::testing::InstallLayout;
using glv::testing::WriteFileOrDie;
using platform::JoinPath;

TEST(CleanPosixTest, CopiesThatKilledHoldersLeftGoWhateverTheJournal) {
  // A process that has ended and been reaped stands for the killed game.
  Result<std::unique_ptr<platform::Process>> ended =
      platform::RealProcesses().Start("/bin/true", {});
  ASSERT_TRUE(ended.ok());
  ASSERT_TRUE((*ended)->Wait().ok());
  const std::string dead = ".held-" + std::to_string((*ended)->Id()) + "-1";
  const std::string live = ".held-" + std::to_string(::getpid()) + "-2";
  const struct {
    const char* name;
    std::function<void(InstallLayout&)> ending;
  } cases[] = {
      {"no journal", [](InstallLayout& l) { fs::remove(JoinPath(l.work, "transaction.json")); }},
      {"prepared", [](InstallLayout&) {}},
      {"complete",
       [](InstallLayout& l) {
         l.plan.phase = "complete";
         l.SavePlan();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLayout layout;
    c.ending(layout);
    for (const std::string& hold : {dead, live}) {
      fs::create_directory(JoinPath(layout.work, hold));
      WriteFileOrDie(JoinPath(JoinPath(layout.work, hold), "runner.exe"), "a whole updater");
    }
    platform::Env env{&platform::RealFileSystem(), nullptr, &platform::RealProcesses()};
    Status cleaned = clean(layout.opts, env);
    ASSERT_TRUE(cleaned.ok()) << cleaned.error().message();
    EXPECT_FALSE(fs::exists(JoinPath(layout.work, dead)));
    EXPECT_TRUE(fs::exists(JoinPath(JoinPath(layout.work, live), "runner.exe")));
  }
}

}  // namespace
}  // namespace glv::install
