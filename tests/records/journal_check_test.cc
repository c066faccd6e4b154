// The one check of a journal before anything acts on it: it must name exactly what prepare
// writes for its workspace, or nothing is moved, removed or started on its say-so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "install/prepare.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "records/transaction.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"

namespace glv::records {
namespace {

using glv::testing::InstallLayout;
using platform::JoinPath;

TEST(JournalCheckTest, OnlyWhatPrepareWritesForThisWorkspacePasses) {
  const std::string sep(1, platform::PathSeparator());
  const struct {
    const char* name;
    std::function<void(InstallLayout&, transaction&)> craft;
    bool passes;
  } cases[] = {
      {"as prepare writes it", [](InstallLayout&, transaction&) {}, true},
      {"game name in another letter case, as the file system may spell it",
       [](InstallLayout& l, transaction& t) { t.executable = JoinPath(l.game, "GLENVARROW.EXE"); },
       true},
      {"another program as the game",
       [](InstallLayout& l, transaction& t) { t.executable = JoinPath(l.game, "Setup.exe"); },
       false},
      {"relative game path",
       [](InstallLayout&, transaction& t) { t.executable = "Glenvarrow.exe"; }, false},
      {"game path not clean",
       [&sep](InstallLayout& l, transaction& t) {
         t.executable = l.game + sep + "." + sep + "Glenvarrow.exe";
       },
       false},
      {"no items", [](InstallLayout&, transaction& t) { t.items.clear(); }, false},
      // prepare runs only on an installed game: this plan would have rollback remove it.
      {"the game executable's item saying it did not exist",
       [](InstallLayout&, transaction& t) { t.items[2].existed = false; }, false},
      {"another item saying it did not exist",
       [](InstallLayout&, transaction& t) { t.items[0].existed = false; }, true},
      {"a fourth item", [](InstallLayout&, transaction& t) { t.items.push_back(t.items.back()); },
       false},
      {"items in another order",
       [](InstallLayout&, transaction& t) { std::swap(t.items[0], t.items[1]); }, false},
      {"a target outside the game",
       [](InstallLayout& l, transaction& t) {
         t.items[0].target = JoinPath(l.data, "Glenvarrow.pck");
       },
       false},
      {"a source outside the staging directory",
       [](InstallLayout& l, transaction& t) {
         t.items[2].source = JoinPath(l.work, "Glenvarrow.exe");
       },
       false},
      {"a backup under another name",
       [](InstallLayout& l, transaction& t) {
         t.items[1].backup = JoinPath(l.staging, "previous-5");
       },
       false},
      {"staging directory elsewhere, consistently",
       [](InstallLayout& l, transaction& t) {
         t.items = PlanItems(l.game, JoinPath(l.data, ".glenvarrow-update-1"));
       },
       false},
      {"staging directory without digits",
       [](InstallLayout& l, transaction& t) {
         t.items = PlanItems(l.game, JoinPath(l.game, ".glenvarrow-update-"));
       },
       false},
      {"staging directory with more than digits",
       [](InstallLayout& l, transaction& t) {
         t.items = PlanItems(l.game, JoinPath(l.game, ".glenvarrow-update-12x"));
       },
       false},
      {"another directory of the game as staging",
       [](InstallLayout& l, transaction& t) {
         t.items = PlanItems(l.game, JoinPath(l.game, "saves"));
       },
       false},
      {"player data elsewhere", [](InstallLayout& l, transaction& t) { t.data = l.game; }, false},
      {"player data not named", [](InstallLayout&, transaction& t) { t.data.clear(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLayout layout;
    transaction t = layout.plan;
    c.craft(layout, t);
    Status checked = CheckJournal(platform::RealFileSystem(), layout.opts, t);
    if (c.passes) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message(), "update journal does not match this workspace");
    }
  }
}

// With -executable, recover and clean act only on the journal of that game, whose path is
// resolved as prepare resolves it.
TEST(JournalCheckTest, ExecutableNamesTheJournalsOwnGame) {
  const std::string sep(1, platform::PathSeparator());
  const struct {
    const char* name;
    // A function, because the paths exist only once the row's layout is built. It may also change
    // files on disk before the check runs.
    std::function<std::string(InstallLayout&)> executable;
    std::string expected;  // empty: passes
  } cases[] = {
      {"not given", [](InstallLayout&) { return std::string(); }, ""},
      {"the game", [](InstallLayout& l) { return l.plan.executable; }, ""},
      {"the game, written with . and ..",
       [&sep](InstallLayout& l) {
         // Resolves to the game's own path by going into saves and out again, which is why the
         // loop creates that directory first.
         return l.game + sep + "." + sep + "saves" + sep + ".." + sep + "Glenvarrow.exe";
       },
       ""},
      {"the game while its file is moved away",
       [](InstallLayout& l) {
         // Item 2 is the game's executable. Moving it to its backup leaves the state of an install
         // stopped halfway, in which the journal must still be matched to its game although the
         // file is gone.
         std::filesystem::rename(l.plan.items[2].target, l.plan.items[2].backup);
         return l.plan.executable;
       },
       ""},
      {"another game",
       [](InstallLayout& l) {
         // A real file with the same name in another directory, so comparing file names alone
         // would wrongly accept it.
         const std::string other = JoinPath(l.data, "other");
         std::filesystem::create_directories(other);
         glv::testing::WriteFileOrDie(JoinPath(other, "Glenvarrow.exe"), "another game");
         return JoinPath(other, "Glenvarrow.exe");
       },
       "update journal belongs to another game"},
      {"another game whose file is missing",
       [](InstallLayout& l) { return JoinPath(l.data, "Glenvarrow.exe"); },
       "update journal belongs to another game"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLayout layout;
    options opts = layout.opts;
    // Both directories must be there before the row's function is called: one row's path passes
    // through saves, and another renames the executable into the staging directory.
    std::filesystem::create_directories(JoinPath(layout.game, "saves"));
    std::filesystem::create_directories(layout.staging);
    opts.executable = c.executable(layout);
    Status checked = CheckJournalGame(platform::RealFileSystem(), opts, layout.plan);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message(), c.expected);
    }
  }

  // A path that cannot be resolved is the platform's error, not a verdict on the journal.
  InstallLayout layout;
  options opts = layout.opts;
  // Here the directory is missing too, while in the last row only the file was. A missing file
  // still gives a path to compare; a missing directory gives none.
  opts.executable = JoinPath(JoinPath(layout.data, "nowhere"), "Glenvarrow.exe");
  Status checked = CheckJournalGame(platform::RealFileSystem(), opts, layout.plan);
  ASSERT_FALSE(checked.ok());
  // Only the difference is checked, since the text of a platform error is not fixed by this test.
  EXPECT_NE(checked.error().message(), "update journal belongs to another game");
}

}  // namespace
}  // namespace glv::records
