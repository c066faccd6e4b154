// prepare() against real temporary directories: a data directory holding the
// workspace, a stand-in installation, and a package signed with the test key. Every failure
// must leave the installation and the workspace's journal as they were and no staging
// directory behind; and prepare must take exactly the packages that the package check takes.
// Runs on every platform, under Wine too; links and permission bits are tested apart.
#include "install/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/workspace.h"
#include "cache/package.h"
#include "install/prepare_fixture.h"
#include "package/extract.h"
#include "package/package_check.h"
#include "platform/path.h"
#include "records/release.h"
#include "records/transaction.h"
#include "release/verify.h"
#include "support/faulty_file_system.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "support/zip_builder.h"

namespace glv::install {
namespace {

using glv::testing::FsOp;
using glv::testing::ReadFileOrMissing;
using glv::testing::SnapshotTree;
using glv::testing::TempDir;
using glv::testing::TreeSnapshot;
using glv::testing::Utf8Path;
using glv::testing::WriteFileOrDie;
using glv::testing::ZipBuilder;
using glv::testing::ZipFile;
using platform::JoinPath;

// `path` as the updater's JSON writer puts it in a string.
std::string InJson(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

TEST_F(PrepareTest, StagesThePackageAndJournalsThePlan) {
  World w;
  const TreeSnapshot game_before = SnapshotTree(w.game);
  ASSERT_EQ(w.Prepare(), "");

  const std::vector<std::string> staging = w.StagingDirs();
  ASSERT_EQ(staging.size(), 1u);
  const std::string s = staging[0];
  const std::string name = platform::BaseName(s);
  const std::string digits = name.substr(records::kStagingPrefix.size());
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << s;

  const std::string n = JoinPath(s, "new");
  std::string items;
  const char* files[] = {"Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"};
  // The digest of each file as the package holds it.
  const char* packaged[] = {"new pack", "new updater", "new game"};
  for (int k = 0; k < 3; ++k) {
    items += std::string(k > 0 ? "," : "") + "{\"target\":\"" + InJson(w.Game(files[k])) +
             "\",\"source\":\"" + InJson(JoinPath(n, files[k])) + "\",\"backup\":\"" +
             InJson(JoinPath(s, "previous-" + std::to_string(k))) +
             "\",\"existed\":true,\"installed\":false,\"sha256\":\"" +
             glv::testing::Sha256Hex(packaged[k]) + "\"}";
  }
  EXPECT_EQ(ReadFileOrMissing(w.Work("transaction.json")),
            "{\"items\":[" + items + "],\"data\":\"" + InJson(w.data) + "\",\"executable\":\"" +
                InJson(w.Game("Glenvarrow.exe")) + "\",\"phase\":\"prepared\"}");

  EXPECT_EQ(SnapshotTree(s), (TreeSnapshot{{"new", "dir"},
                                           {"new/Glenvarrow.exe", "file:new game"},
                                           {"new/Glenvarrow.pck", "file:new pack"},
                                           {"new/GlenvarrowUpdater.exe", "file:new updater"},
                                           {"new/docs", "dir"},
                                           {"new/docs/readme.txt", "file:not installed"}}));
  EXPECT_EQ(SnapshotTree(w.game, {name}), game_before);
  EXPECT_EQ(ReadFileOrMissing(w.Work("runner.exe")), "the running updater");
  EXPECT_EQ(ReadFileOrMissing(w.Work("healthy")), "<missing>");
  EXPECT_EQ(ReadFileOrMissing(w.Work("error.txt")), "<missing>");
}

// After a power cut a journal in phase "prepared" must never name a source that is empty or
// gone: the sources and the names leading to them are flushed before the journal is written,
// runner.exe too, and nothing else of the package. The sources are flushed as they are
// written, each on a thread of its own, so in any order among themselves.
TEST_F(PrepareTest, FlushesWhatTheJournalReliesOnBeforeTheJournal) {
  World w;
  ASSERT_EQ(w.Prepare(), "");
  const std::string s = w.fs.staging;
  const std::string n = JoinPath(s, "new");
  std::vector<std::string> steps = w.faulty.durable_steps;
  ASSERT_GE(steps.size(), 3u);
  std::sort(steps.begin(), steps.begin() + 3);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "file " + JoinPath(n, "Glenvarrow.exe"),
                       "file " + JoinPath(n, "Glenvarrow.pck"),
                       "file " + JoinPath(n, "GlenvarrowUpdater.exe"),
                       "directory " + n,
                       "directory " + s,
                       "directory " + w.game,
                       "file " + w.Work("runner.exe"),
                       "file " + w.Work("transaction.json.tmp"),
                       "rename " + w.Work("transaction.json"),
                   }));
}

// The digests that the journal records are of the bytes as they were written: no extracted
// file is opened for reading, not even to hash it.
TEST_F(PrepareTest, HashesTheSourcesAsTheyAreWritten) {
  World w;
  w.fs.after_staging = [&w](const std::string& staging) {
    for (const char* file : {"Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"}) {
      w.faulty.FailNth(FsOp::kOpenRead, JoinPath(JoinPath(staging, "new"), file), 1,
                       "open: permission denied");
    }
  };
  ASSERT_EQ(w.Prepare(), "");
  const std::string journal = ReadFileOrMissing(w.Work("transaction.json"));
  for (const char* content : {"new pack", "new updater", "new game"}) {
    EXPECT_NE(journal.find("\"sha256\":\"" + glv::testing::Sha256Hex(content) + "\""),
              std::string::npos)
        << content;
  }
}

TEST_F(PrepareTest, PlansMissingTargets) {
  World w;
  std::filesystem::remove(Utf8Path(w.Game("Glenvarrow.pck")));
  std::filesystem::remove(Utf8Path(w.Game("GlenvarrowUpdater.exe")));
  std::filesystem::remove(Utf8Path(w.Work("healthy")));
  std::filesystem::remove(Utf8Path(w.Work("error.txt")));
  ASSERT_EQ(w.Prepare(), "");
  auto journal = records::loadTransaction(platform::RealFileSystem(), w.opts);
  ASSERT_TRUE(journal.ok()) << journal.error().message();
  ASSERT_EQ(journal->items.size(), 3u);
  EXPECT_FALSE(journal->items[0].existed);
  EXPECT_FALSE(journal->items[1].existed);
  EXPECT_TRUE(journal->items[2].existed);
}

TEST_F(PrepareTest, TwoRunsLeaveTwoStagingDirectoriesAndJournalTheSecond) {
  World w;
  ASSERT_EQ(w.Prepare(), "");
  const std::string first = w.fs.staging;
  WriteFileOrDie(w.Work("runner.exe"), "a much longer earlier runner that must be truncated");
  ASSERT_EQ(w.Prepare(), "");
  const std::string second = w.fs.staging;
  EXPECT_NE(first, second);
  EXPECT_EQ(w.StagingDirs().size(), 2u);
  auto journal = records::loadTransaction(platform::RealFileSystem(), w.opts);
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(journal->items[0].source, JoinPath(JoinPath(second, "new"), "Glenvarrow.pck"));
  EXPECT_EQ(ReadFileOrMissing(w.Work("runner.exe")), "the running updater");
}

// The game executable as named on the command line: it must resolve to a file called
// Glenvarrow.exe in any letter case, and the install directory is where it lies.
TEST_F(PrepareTest, ChecksTheGameExecutable) {
  const std::string not_game = "run the installed Glenvarrow game to update";
  const struct {
    const char* name;
    std::string made;        // a file made for the case, relative to the world's root
    std::string executable;  // relative to the world's root
    bool missing;            // fails with the platform's error for a missing file
    std::string error;
  } cases[] = {
      {"capitals", "other/GLENVARROW.EXE", "other/GLENVARROW.EXE", false, ""},
      {"mixed case", "other/gLeNvArRoW.eXe", "other/gLeNvArRoW.eXe", false, ""},
      {"dot elements", "", "game/./../game/Glenvarrow.exe", false, ""},
      {"other name", "other/Game.exe", "other/Game.exe", false, not_game},
      {"directory", "", "game", false, not_game},
      {"not unicode-folded", "other/Glenvarrow.ex\xe2\x84\xaa", "other/Glenvarrow.ex\xe2\x84\xaa",
       false, not_game},
      {"missing", "", "other/Glenvarrow.exe", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    std::filesystem::create_directory(Utf8Path(w.Sub("other")));
    if (!c.made.empty()) WriteFileOrDie(w.Sub(c.made), c.made);
    const TreeSnapshot before = SnapshotTree(w.root);
    w.opts.executable = w.Sub(c.executable);
    std::string error = c.error;
    if (c.missing) error = "resolve " + w.opts.executable + ": " + w.MissingFileText();
    EXPECT_EQ(w.Prepare(), error);
    if (error.empty()) {
      auto journal = records::loadTransaction(platform::RealFileSystem(), w.opts);
      ASSERT_TRUE(journal.ok());
      EXPECT_EQ(journal->executable, platform::CleanPath(w.opts.executable));
      const std::string install_dir = platform::DirName(journal->executable);
      EXPECT_EQ(journal->items[2].target, JoinPath(install_dir, "Glenvarrow.exe"));
      EXPECT_TRUE(w.fs.staging.starts_with(JoinPath(install_dir, records::kStagingPrefix)));
    } else {
      EXPECT_EQ(w.fs.staging, "");
      EXPECT_EQ(SnapshotTree(w.root), before);
    }
  }
}

TEST_F(PrepareTest, WithoutExecutableJudgesTheCurrentDirectory) {
  World w;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(Utf8Path(w.game));
  w.opts.executable = "";
  const std::string error = w.Prepare();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(error, "run the installed Glenvarrow game to update");
}

TEST_F(PrepareTest, KeepsTheStagingErrorAsCause) {
  World w;
  w.fs.temp_dir_error = "mkdir game/.glenvarrow-update-1: read-only file system";
  Status s = w.Run();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "cannot replace this installation; extract the verified package manually: "
            "mkdir game/.glenvarrow-update-1: read-only file system");
  ASSERT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(s.error().cause()->message(), "mkdir game/.glenvarrow-update-1: read-only file system");
}

// Each failure: its error, no staging directory left, the installation untouched, and in the
// workspace nothing changed but what the failing step itself leaves.
TEST_F(PrepareTest, FailuresLeaveNoStagingAndTheInstallationUntouched) {
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    std::function<std::string(World&)> error;  // asked once the run is over
    bool staged;          // a staging directory was made (and must be gone again)
    bool runner_written;  // the run got as far as writing runner.exe
  };
  auto text = [](std::string s) { return [s](World&) { return s; }; };
  // The platform's error for a game file that the package lacks.
  auto lacks = [](const char* file) {
    return [file](World& w) {
      return "resolve " + JoinPath(JoinPath(w.fs.staging, "new"), file) + ": " +
             w.MissingFileText();
    };
  };
  const std::vector<Case> cases = {
      {"no release", [](World& w) { std::filesystem::remove(Utf8Path(w.Work("release.json"))); },
       [](World& w) { return "open " + w.Work("release.json") + ": " + w.MissingFileText(); },
       false, false},
      {"release not trusted",
       [](World& w) {
         std::string doc = ReadFileOrMissing(w.Work("release.json"));
         doc[doc.find("\"signature\":\"") + 14] ^= 1;
         WriteFileOrDie(w.Work("release.json"), doc);
       },
       [](World& w) {
         return release::Verify(ReadFileOrMissing(w.Work("release.json"))).error().message();
       },
       false, false},
      {"no package", [](World& w) { std::filesystem::remove(Utf8Path(w.Work("package.zip"))); },
       [](World& w) { return "open " + w.Work("package.zip") + ": " + w.MissingFileText(); }, false,
       false},
      {"package grown",
       [](World& w) {
         WriteFileOrDie(w.Work("package.zip"), ReadFileOrMissing(w.Work("package.zip")) + "x");
       },
       text("package size mismatch"), false, false},
      {"package changed",
       [](World& w) {
         std::string zip = ReadFileOrMissing(w.Work("package.zip"));
         zip[40] ^= 1;
         WriteFileOrDie(w.Work("package.zip"), zip);
       },
       text("package checksum mismatch"), true, false},
      {"staging not made", [](World& w) { w.fs.temp_dir_error = "mkdir: denied"; },
       text("cannot replace this installation; extract the verified package manually: "
            "mkdir: denied"),
       false, false},
      {"unsafe package", [](World& w) { w.Publish(GoodPackage().File("../evil", "x")); },
       text("unsafe archive path"), true, false},
      {"package without the updater",
       [](World& w) {
         w.Publish(ZipBuilder().File("Glenvarrow.pck", "p").File("Glenvarrow.exe", "g"));
       },
       lacks("GlenvarrowUpdater.exe"), true, false},
      {"empty package", [](World& w) { w.Publish(ZipBuilder()); },
       [](World& w) {
         // Not even "new" was made.
         const std::string path = JoinPath(JoinPath(w.fs.staging, "new"), "Glenvarrow.pck");
         return platform::RealFileSystem().Resolve(path).error().message();
       },
       true, false},
      {"a game file not flushed",
       [](World& w) {
         w.fs.after_staging = [&w](const std::string& staging) {
           w.faulty.FailNth(FsOp::kSync,
                            JoinPath(JoinPath(staging, "new"), "GlenvarrowUpdater.exe"), 1,
                            "sync: input/output error");
         };
       },
       text("sync: input/output error"), true, false},
      {"a game file not closed",
       [](World& w) { w.faulty.FailNth(FsOp::kClose, "", 1, "close: input/output error"); },
       text("close: input/output error"), true, false},
      // The sources are flushed and closed behind extraction, yet each failure keeps its rank:
      // a close is the end of its entry's extraction, a flush comes after the look-ups.
      {"a game file not flushed, a later entry unsafe",
       [](World& w) {
         w.Publish(GoodPackage().File("../evil", "x"));
         w.fs.after_staging = [&w](const std::string& staging) {
           w.faulty.FailNth(FsOp::kSync, JoinPath(JoinPath(staging, "new"), "Glenvarrow.pck"), 1,
                            "sync: input/output error");
         };
       },
       text("unsafe archive path"), true, false},
      {"a game file not flushed, a target not looked up",
       [](World& w) {
         w.fs.after_staging = [&w](const std::string& staging) {
           w.faulty.FailNth(FsOp::kSync, JoinPath(JoinPath(staging, "new"), "Glenvarrow.pck"), 1,
                            "sync: input/output error");
         };
         w.faulty.FailNth(FsOp::kExists, w.Game("Glenvarrow.exe"), 1, "lstat: permission denied");
       },
       text("lstat: permission denied"), true, false},
      {"a game file not closed, a later entry unsafe",
       [](World& w) {
         w.Publish(GoodPackage().File("../evil", "x"));
         w.fs.after_staging = [&w](const std::string& staging) {
           w.faulty.FailNth(FsOp::kClose, JoinPath(JoinPath(staging, "new"), "Glenvarrow.pck"),
                            1, "close: input/output error");
         };
       },
       text("close: input/output error"), true, false},
      {"the staging directory not flushed",
       [](World& w) {
         w.fs.after_staging = [&w](const std::string& staging) {
           w.faulty.FailNth(FsOp::kSync, staging, 1, "sync: input/output error");
         };
       },
       text("sync: input/output error"), true, false},
      {"target look-up fails",
       [](World& w) {
         w.faulty.FailNth(FsOp::kExists, w.Game("GlenvarrowUpdater.exe"), 1,
                          "lstat: permission denied");
       },
       text("lstat: permission denied"), true, false},
      {"own path unknown", [](World& w) { w.fs.executable_error = "readlink: no such file"; },
       text("readlink: no such file"), true, false},
      {"runner busy",
       [](World& w) {
         WriteFileOrDie(w.Work("runner.exe"), "old runner");
         w.faulty.FailNth(FsOp::kOpenWrite, w.Work("runner.exe"), 1, "open: text file busy");
       },
       text("open: text file busy"), true, false},
      {"journal not written",
       [](World& w) {
         w.faulty.FailNth(FsOp::kRename, w.Work("transaction.json.tmp"), 1,
                          "rename: no space left on device");
       },
       text("rename: no space left on device"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.arrange(w);
    const TreeSnapshot game_before = SnapshotTree(w.game);
    const TreeSnapshot work_before = SnapshotTree(w.work);
    const std::string error = w.Prepare();
    EXPECT_EQ(error, c.error(w));
    EXPECT_EQ(w.StagingDirs(), std::vector<std::string>{});
    EXPECT_EQ(!w.fs.staging.empty(), c.staged);
    EXPECT_EQ(SnapshotTree(w.game), game_before);
    TreeSnapshot work_after = SnapshotTree(w.work);
    if (c.runner_written) {
      EXPECT_EQ(work_after["runner.exe"], "file:the running updater");
      work_after.erase("runner.exe");
      work_after.erase("transaction.json.tmp");
    }
    EXPECT_EQ(work_after, work_before);
  }
}

// The package is hashed as it is extracted, yet a package that is not the signed one fails
// with its own error whatever else is wrong, as its check comes before every later step: its
// size at once, its digest before any later failure is reported. Until then no extracted file
// is opened or looked up, and nothing but the staging directory is made in the installation.
TEST_F(PrepareTest, APackageThatIsNotTheSignedOneOutranksEveryLaterFailure) {
  // Changes to the package after it was signed; the size stays but for "one byte more".
  const struct {
    const char* name;
    std::function<void(std::string&)> change;
    std::string error;
  } changes[] = {
      {"a byte of a file's data", [](std::string& zip) { zip[zip.find("new pack")] ^= 1; },
       "package checksum mismatch"},
      // Extraction reads the entry's name from the central directory, never this copy.
      {"a byte of a local header's name", [](std::string& zip) { zip[30] ^= 1; },
       "package checksum mismatch"},
      {"the last byte, read first", [](std::string& zip) { zip.back() ^= 1; },
       "package checksum mismatch"},
      {"one byte more", [](std::string& zip) { zip += 'x'; }, "package size mismatch"},
  };
  // Whatever would fail after the package's check.
  const struct {
    const char* name;
    std::function<void(World&)> arrange;
  } laters[] = {
      {"nothing else", [](World&) {}},
      {"an unsafe entry", [](World& w) { w.Publish(GoodPackage().File("../evil", "x")); }},
      {"no updater in the package",
       [](World& w) {
         w.Publish(ZipBuilder().File("Glenvarrow.pck", "new pack").File("Glenvarrow.exe", "g"));
       }},
      {"not the game", [](World& w) { w.opts.executable = w.Game("Glenvarrow.pck"); }},
      {"no such game", [](World& w) { w.opts.executable = w.Game("missing/Glenvarrow.exe"); }},
      {"no staging directory", [](World& w) { w.fs.temp_dir_error = "mkdir: denied"; }},
  };
  for (const auto& later : laters) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(later.name) + ", " + change.name);
      World w;
      later.arrange(w);
      std::string zip = ReadFileOrMissing(w.Work("package.zip"));
      change.change(zip);
      WriteFileOrDie(w.Work("package.zip"), zip);
      const TreeSnapshot game_before = SnapshotTree(w.game);
      const TreeSnapshot work_before = SnapshotTree(w.work);
      EXPECT_EQ(w.Prepare(), change.error);
      EXPECT_EQ(w.StagingDirs(), std::vector<std::string>{});
      EXPECT_EQ(SnapshotTree(w.game), game_before);
      EXPECT_EQ(SnapshotTree(w.work), work_before);
      // Resolving -executable is the one look-up in the installation.
      for (const std::string& path : w.fs.looked_at) {
        EXPECT_TRUE(w.fs.staging.empty() || !path.starts_with(w.fs.staging)) << path;
        EXPECT_TRUE(path == w.opts.executable || platform::DirName(path) != w.game) << path;
      }
    }
  }
}

// A package that the publisher's check accepts is one that prepare accepts, and one that
// either refuses the other refuses with the same message: Windows' verdict, wherever the
// package is tried. Each case adds entries to the three game files.
TEST_F(PrepareTest, PrepareAndThePackageCheckGiveOneVerdict) {
  const std::string unsafe(package::kUnsafeArchivePath);
  const std::string same(package::kSameName);
  const std::string smiley = "\xf0\x9f\x98\x80";
  std::string deep;
  for (int i = 0; i < 32000; ++i) deep += "a/";
  const struct {
    const char* name;
    std::vector<std::string> files;  // entry names, in order; a final "/" makes a directory
    std::string verdict;
  } cases[] = {
      {"ordinary names", {"notes/readme.txt", "..x", "caf\xc3\xa9 \xe2\x80\x94 notes.txt"}, ""},
      {"only simple folding",
       {"stra\xc3\x9f"
        "e",
        "STRASSE", "i", "\xc4\xb0"},
       ""},
      {"directories meet", {"\xc3\x84/", "\xc3\xa4/x", "D/e", "d/f"}, ""},
      {"an element of 255 units", {std::string(255, 'n')}, ""},
      {"a symbol outside the BMP", {smiley + ".txt"}, ""},
      {"letters beyond ASCII", {"\xc3\xa9.txt", "\xc3\x89.txt"}, same},
      {"ASCII letters", {"readme.txt", "README.TXT"}, same},
      {"sigmas", {"\xcf\x82", "\xce\xa3"}, same},
      {"kelvin sign", {"k", "\xe2\x84\xaa"}, same},
      {"a game file in other case", {"GLENVARROW.EXE"}, same},
      {"a directory made as a parent", {"Data/x", "DATA"}, same},
      {"a file in the way", {"\xc3\xa9", "\xc3\x89/x"}, std::string(package::kFileInTheWay)},
      {"not UTF-8", {"a\xff.txt", "a\xfe.txt"}, unsafe},
      {"an element of 256 units", {std::string(256, 'n')}, unsafe},
      {"a path deeper than Windows reaches", {deep + "f"}, unsafe},
      {"a device", {"aux.txt"}, unsafe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipBuilder zip = GoodPackage();
    for (const std::string& name : c.files) {
      if (name.ends_with('/')) {
        zip.Dir(name);
      } else {
        zip.File(name, "x");
      }
    }
    World w;
    w.Publish(zip);
    const Result<package::PackageCheck> check =
        package::CheckPackage(platform::RealFileSystem(), w.Work("package.zip"));
    ASSERT_TRUE(check.ok()) << check.error().message();
    // prepare stops at the first refusal; the check goes on and lists every one.
    EXPECT_EQ(check->refusals.empty() ? "" : check->refusals[0].message, c.verdict);
    EXPECT_EQ(w.Prepare(), c.verdict);
  }
}

// Whatever can write the workspace may swap package.zip once it was verified: extraction
// must still read the bytes whose size and digest were checked. (Windows may refuse the swap
// while prepare holds the file open; the bytes extracted are the same either way.)
TEST_F(PrepareTest, ExtractsTheVerifiedBytesEvenIfPackageZipIsSwapped) {
  World w;
  WriteFileOrDie(w.Sub("evil.zip"), ZipBuilder()
                                        .File("Glenvarrow.pck", "evil pack")
                                        .File("GlenvarrowUpdater.exe", "evil updater")
                                        .File("Glenvarrow.exe", "evil game")
                                        .Build());
  w.fs.before_staging = [&] {
    std::error_code ec;
    std::filesystem::rename(Utf8Path(w.Sub("evil.zip")), Utf8Path(w.Work("package.zip")), ec);
  };
  ASSERT_EQ(w.Prepare(), "");
  const std::string n = JoinPath(w.fs.staging, "new");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(n, "Glenvarrow.exe")), "new game");
  EXPECT_EQ(ReadFileOrMissing(JoinPath(n, "Glenvarrow.pck")), "new pack");
}

// A legal 64 KB entry name 32000 directories deep is more than Windows can address: the built
// updater refuses it at once, before making any directory for it, and leaves no staging
// directory behind.
TEST_F(PrepareTest, BuiltUpdaterRefusesAnEntryNameTooDeepToCreate) {
  World w;
  std::string deep;
  for (int i = 0; i < 32000; ++i) deep += "a/";
  w.Publish(GoodPackage().File(deep + "f", "x"));
  glv::testing::ProgramRun run = glv::testing::RunProgram(
      GLV_UPDATER_PATH, {"prepare", "-work", w.work, "-executable", w.Game("Glenvarrow.exe")});
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "{\"error\":\"unsafe archive path\",\"ok\":false}\n");
  EXPECT_EQ(w.StagingDirs(), std::vector<std::string>{});
}

// The built updater, run as the game runs it: the executable named relative to the working
// directory, the result document on standard output.
TEST_F(PrepareTest, BuiltUpdaterPreparesAndReportsFailures) {
  World w;
  glv::testing::ProgramRun run = glv::testing::RunProgram(
      GLV_UPDATER_PATH, {"prepare", "-work", w.work, "-executable", "Glenvarrow.exe"},
      {.cwd = w.game});
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(w.StagingDirs().size(), 1u);
  EXPECT_EQ(run.out, "{\"ok\":true}\n");
  EXPECT_TRUE(ReadFileOrMissing(w.Work("runner.exe")) == ReadFileOrMissing(GLV_UPDATER_PATH));
  auto journal = records::loadTransaction(platform::RealFileSystem(), w.opts);
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(journal->executable, w.Game("Glenvarrow.exe"));
  EXPECT_EQ(journal->phase, "prepared");

  const TreeSnapshot before = SnapshotTree(w.root);
  run = glv::testing::RunProgram(GLV_UPDATER_PATH,
                                 {"prepare", "-work", w.work, "-executable", "Glenvarrow.pck"},
                                 {.cwd = w.game});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "{\"error\":\"run the installed Glenvarrow game to update\",\"ok\":false}\n");
  EXPECT_EQ(SnapshotTree(w.root), before);
}

}  // namespace
}  // namespace glv::install
