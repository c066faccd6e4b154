// prepare() and copyFile() against real temporary directories: a data directory holding the
// workspace, a stand-in installation, and a package signed with the test key. Every failure
// must leave the installation and the workspace's journal as they were and no staging
// directory behind.
#include "install/prepare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/workspace.h"
#include "install/transaction.h"
#include "platform/path.h"
#include "release/digest.h"
#include "release/verify.h"
#include "support/faulty_file_system.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "support/zip_builder.h"

namespace glv::install {
namespace {

using glv::testing::FaultyFileSystem;
using glv::testing::FsOp;
using glv::testing::ReadFileOrMissing;
using glv::testing::SnapshotTree;
using glv::testing::TempDir;
using glv::testing::TreeSnapshot;
using glv::testing::WriteFileOrDie;
using glv::testing::ZipBuilder;
using glv::testing::ZipFile;

constexpr char kStagingPrefix[] = ".glenvarrow-update-";

// The fault-injecting file system, plus the two answers prepare asks of the platform that a
// test must choose: the running executable, and whether a staging directory can be made.
class TestFileSystem final : public platform::FileSystem {
 public:
  explicit TestFileSystem(FaultyFileSystem& inner) : inner_(inner) {}

  Result<std::unique_ptr<platform::ReadFile>> OpenRead(const std::string& path) override {
    return inner_.OpenRead(path);
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWrite(const std::string& path,
                                                         platform::CreateMode mode,
                                                         uint32_t permission) override {
    return inner_.OpenWrite(path, mode, permission);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return inner_.Rename(from, to);
  }
  Status RenameDurably(const std::string& from, const std::string& to) override {
    return inner_.RenameDurably(from, to);
  }
  Status SyncFile(const std::string& path) override { return inner_.SyncFile(path); }
  Status SyncDirectory(const std::string& path) override { return inner_.SyncDirectory(path); }
  Status Remove(const std::string& path) override { return inner_.Remove(path); }
  Status RemoveAll(const std::string& path) override { return inner_.RemoveAll(path); }
  Status MakeDir(const std::string& path, uint32_t permission) override {
    return inner_.MakeDir(path, permission);
  }
  Status MakeDirAll(const std::string& path, uint32_t permission) override {
    return inner_.MakeDirAll(path, permission);
  }
  Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                  uint32_t permission) override {
    if (temp_dir_error) return Error(*temp_dir_error);
    if (before_staging) before_staging();
    Result<std::string> made = inner_.MakeTempDir(parent, prefix, permission);
    if (made.ok()) staging = *made;
    if (made.ok() && after_staging) after_staging(*made);
    return made;
  }
  Result<bool> Exists(const std::string& path, platform::Follow follow) override {
    return inner_.Exists(path, follow);
  }
  Result<std::string> Absolute(const std::string& path) override { return inner_.Absolute(path); }
  Result<std::string> Resolve(const std::string& path) override { return inner_.Resolve(path); }
  Result<std::string> ExecutablePath() override {
    if (executable_error) return Error(*executable_error);
    return executable;
  }

  std::string executable;
  std::optional<std::string> executable_error;
  std::optional<std::string> temp_dir_error;
  std::function<void()> before_staging;                   // runs once the package was verified
  std::function<void(const std::string&)> after_staging;  // runs with the staging directory
  std::string staging;                                    // the last staging directory made

 private:
  FaultyFileSystem& inner_;
};

std::string Sha256(const std::string& path) {
  auto file = platform::RealFileSystem().OpenRead(path);
  EXPECT_TRUE(file.ok());
  auto digest = release::Digest(**file);
  EXPECT_TRUE(digest.ok());
  return *digest;
}

ZipBuilder GoodPackage() {
  ZipBuilder zip;
  zip.File("Glenvarrow.pck", "new pack")
      .Add(ZipFile{.name = "GlenvarrowUpdater.exe", .data = "new updater", .deflate = true})
      .Add(ZipFile{.name = "Glenvarrow.exe", .data = "new game", .deflate = true})
      .File("docs/readme.txt", "not installed");
  return zip;
}

// One data directory with its workspace, a stand-in installation and a signed package that
// matches the release, as `download` leaves them.
class World {
 public:
  World() {
    for (const std::string& dir : {data, work, game}) {
      EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
    }
    WriteFileOrDie(game + "/Glenvarrow.exe", "old game");
    WriteFileOrDie(game + "/Glenvarrow.pck", "old pack");
    WriteFileOrDie(game + "/GlenvarrowUpdater.exe", "old updater");
    WriteFileOrDie(Sub("updater-binary"), "the running updater");
    WriteFileOrDie(work + "/healthy", "");
    WriteFileOrDie(work + "/error.txt", "earlier failure");
    WriteFileOrDie(work + "/transaction.json", "earlier journal");
    fs.executable = Sub("updater-binary");
    Publish(GoodPackage());
  }

  // Puts `zip` in the workspace as package.zip, with a signed release.json that matches it.
  void Publish(const ZipBuilder& zip) {
    WriteFileOrDie(work + "/package.zip", zip.Build());
    release::Package windows{
        "https://packages.invalid/game.zip", Sha256(work + "/package.zip"),
        static_cast<int64_t>(std::filesystem::file_size(work + "/package.zip"))};
    WriteFileOrDie(work + "/release.json", glv::testing::SignedEnvelope(glv::testing::ReleaseJson(
                                               glv::testing::TestRelease(windows))));
  }

  Status Run() {
    platform::Env env{.fs = &fs};
    return prepare(opts, env);
  }
  std::string Prepare() {
    Status s = Run();
    return s.ok() ? "" : s.error().message();
  }

  std::vector<std::string> StagingDirs() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(game)) {
      if (e.path().filename().string().starts_with(kStagingPrefix)) {
        found.push_back(e.path().string());
      }
    }
    return found;
  }

  std::string Sub(const std::string& name) const { return root + "/" + name; }

  TempDir tmp;
  // Resolved, so that paths compare equal with what prepare resolves.
  const std::string root = std::filesystem::canonical(tmp.path()).string();
  // The "&" shows that paths reach the journal with the updater's JSON escaping.
  const std::string data = Sub("saves&data");
  const std::string work = data + "/work";
  const std::string game = Sub("game");
  options opts{.work = work, .executable = game + "/Glenvarrow.exe"};
  FaultyFileSystem faulty{platform::RealFileSystem()};
  TestFileSystem fs{faulty};
};

class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(release::officialPublicKey, glv::testing::TestPublicKey())
        << "configure the build with -DOFFICIAL_PUBLIC_KEY=\"$(cat tests/data/test_ed25519.pub)\"";
    // Modes are compared as created, so the mask must be the usual one.
    old_mask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_mask_); }

  mode_t old_mask_ = 0;
};

std::string Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "<missing>";
  char out[8];
  std::snprintf(out, sizeof out, "%o", st.st_mode & 07777);
  return out;
}

TEST_F(PrepareTest, StagesThePackageAndJournalsThePlan) {
  World w;
  const TreeSnapshot game_before = SnapshotTree(w.game);
  ASSERT_EQ(w.Prepare(), "");

  const std::vector<std::string> staging = w.StagingDirs();
  ASSERT_EQ(staging.size(), 1u);
  const std::string s = staging[0];
  const std::string name = s.substr(w.game.size() + 1);
  const std::string digits = name.substr(std::strlen(kStagingPrefix));
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << s;
  EXPECT_EQ(Mode(s), "700");

  const std::string g = w.game;
  EXPECT_EQ(
      ReadFileOrMissing(w.work + "/transaction.json"),
      "{\"items\":["
      "{\"target\":\"" +
          g + "/Glenvarrow.pck\",\"source\":\"" + s + "/new/Glenvarrow.pck\",\"backup\":\"" + s +
          "/previous-0\",\"existed\":true,\"installed\":false},"
          "{\"target\":\"" +
          g + "/GlenvarrowUpdater.exe\",\"source\":\"" + s +
          "/new/GlenvarrowUpdater.exe\",\"backup\":\"" + s +
          "/previous-1\",\"existed\":true,\"installed\":false},"
          "{\"target\":\"" +
          g + "/Glenvarrow.exe\",\"source\":\"" + s + "/new/Glenvarrow.exe\",\"backup\":\"" + s +
          "/previous-2\",\"existed\":true,\"installed\":false}],"
          "\"data\":\"" +
          w.Sub("saves\\u0026data") + "\",\"executable\":\"" + g +
          "/Glenvarrow.exe\",\"phase\":\"prepared\"}");

  EXPECT_EQ(SnapshotTree(s), (TreeSnapshot{{"new", "dir"},
                                           {"new/Glenvarrow.exe", "file:new game"},
                                           {"new/Glenvarrow.pck", "file:new pack"},
                                           {"new/GlenvarrowUpdater.exe", "file:new updater"},
                                           {"new/docs", "dir"},
                                           {"new/docs/readme.txt", "file:not installed"}}));
  EXPECT_EQ(SnapshotTree(w.game, {name}), game_before);
  EXPECT_EQ(ReadFileOrMissing(w.work + "/runner.exe"), "the running updater");
  EXPECT_EQ(Mode(w.work + "/runner.exe"), "700");
  EXPECT_EQ(ReadFileOrMissing(w.work + "/healthy"), "<missing>");
  EXPECT_EQ(ReadFileOrMissing(w.work + "/error.txt"), "<missing>");
}

// After a power cut a journal in phase "prepared" must never name a source that is empty or
// gone: the sources and the names leading to them are flushed before the journal is written,
// runner.exe too, and nothing else of the package.
TEST_F(PrepareTest, FlushesWhatTheJournalReliesOnBeforeTheJournal) {
  World w;
  ASSERT_EQ(w.Prepare(), "");
  const std::string s = w.fs.staging;
  EXPECT_EQ(w.faulty.durable_steps, (std::vector<std::string>{
                                        "file " + s + "/new/Glenvarrow.pck",
                                        "file " + s + "/new/GlenvarrowUpdater.exe",
                                        "file " + s + "/new/Glenvarrow.exe",
                                        "directory " + s + "/new",
                                        "directory " + s,
                                        "directory " + w.game,
                                        "file " + w.work + "/runner.exe",
                                        "file " + w.work + "/transaction.json.tmp",
                                        "rename " + w.work + "/transaction.json",
                                    }));
}

TEST_F(PrepareTest, PlansMissingTargetsAndLooksUpLinksWithoutFollowingThem) {
  World w;
  ASSERT_EQ(::unlink((w.game + "/Glenvarrow.pck").c_str()), 0);
  ASSERT_EQ(::unlink((w.game + "/GlenvarrowUpdater.exe").c_str()), 0);
  // A dangling link counts as an existing target: it is looked up, not followed.
  ASSERT_EQ(::symlink("nowhere", (w.game + "/GlenvarrowUpdater.exe").c_str()), 0);
  ASSERT_EQ(::unlink((w.work + "/healthy").c_str()), 0);
  ASSERT_EQ(::unlink((w.work + "/error.txt").c_str()), 0);
  ASSERT_EQ(w.Prepare(), "");
  auto journal = loadTransaction(platform::RealFileSystem(), w.opts);
  ASSERT_TRUE(journal.ok()) << journal.error().message();
  ASSERT_EQ(journal->items.size(), 3u);
  EXPECT_FALSE(journal->items[0].existed);
  EXPECT_TRUE(journal->items[1].existed);
  EXPECT_TRUE(journal->items[2].existed);
}

TEST_F(PrepareTest, TwoRunsLeaveTwoStagingDirectoriesAndJournalTheSecond) {
  World w;
  ASSERT_EQ(w.Prepare(), "");
  const std::string first = w.fs.staging;
  WriteFileOrDie(w.work + "/runner.exe", "a much longer earlier runner that must be truncated");
  ASSERT_EQ(w.Prepare(), "");
  const std::string second = w.fs.staging;
  EXPECT_NE(first, second);
  EXPECT_EQ(w.StagingDirs().size(), 2u);
  auto journal = loadTransaction(platform::RealFileSystem(), w.opts);
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(journal->items[0].source, second + "/new/Glenvarrow.pck");
  EXPECT_EQ(ReadFileOrMissing(w.work + "/runner.exe"), "the running updater");
}

// The game executable as named on the command line: it must resolve to a file called
// Glenvarrow.exe in any letter case, and the install directory is where it really lies.
TEST_F(PrepareTest, ChecksTheGameExecutable) {
  const std::string not_game = "run the installed Glenvarrow game to update";
  const struct {
    const char* name;
    std::string executable;  // relative to the world's root
    std::string error;       // with "ROOT" for the root
    std::string resolved;    // the journal's executable on success
  } cases[] = {
      {"capitals", "other/GLENVARROW.EXE", "", "other/GLENVARROW.EXE"},
      {"mixed case", "other/gLeNvArRoW.eXe", "", "other/gLeNvArRoW.eXe"},
      {"link to the game", "other/Shortcut.exe", "", "game/Glenvarrow.exe"},
      {"dot elements", "game/./../game/Glenvarrow.exe", "", "game/Glenvarrow.exe"},
      {"other name", "other/Game.exe", not_game, ""},
      {"link named like the game", "other/Glenvarrow.exe", not_game, ""},
      {"directory", "game", not_game, ""},
      {"not unicode-folded", "other/Glenvarrow.ex\xe2\x84\xaa", not_game, ""},
      {"missing", "other/missing/Glenvarrow.exe",
       "resolve ROOT/other/missing/Glenvarrow.exe: no such file or directory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string other = w.Sub("other");
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    for (const char* name :
         {"GLENVARROW.EXE", "gLeNvArRoW.eXe", "Game.exe", "Glenvarrow.ex\xe2\x84\xaa"}) {
      WriteFileOrDie(other + "/" + name, name);
    }
    ASSERT_EQ(::symlink((w.game + "/Glenvarrow.exe").c_str(), (other + "/Shortcut.exe").c_str()),
              0);
    ASSERT_EQ(::symlink("Game.exe", (other + "/Glenvarrow.exe").c_str()), 0);
    const TreeSnapshot before = SnapshotTree(w.root);
    w.opts.executable = w.Sub(c.executable);
    std::string error = c.error;
    if (size_t at = error.find("ROOT"); at != std::string::npos) error.replace(at, 4, w.root);
    EXPECT_EQ(w.Prepare(), error);
    if (error.empty()) {
      auto journal = loadTransaction(platform::RealFileSystem(), w.opts);
      ASSERT_TRUE(journal.ok());
      EXPECT_EQ(journal->executable, w.Sub(c.resolved));
      const std::string install_dir = platform::DirName(w.Sub(c.resolved));
      EXPECT_EQ(journal->items[2].target, install_dir + "/Glenvarrow.exe");
      EXPECT_TRUE(w.fs.staging.starts_with(install_dir + "/" + kStagingPrefix));
    } else {
      EXPECT_EQ(w.fs.staging, "");
      EXPECT_EQ(SnapshotTree(w.root), before);
    }
  }
}

TEST_F(PrepareTest, WithoutExecutableJudgesTheCurrentDirectory) {
  World w;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(w.game.c_str()), 0);
  w.opts.executable = "";
  const std::string error = w.Prepare();
  ASSERT_EQ(::chdir(cwd), 0);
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
  const std::vector<Case> cases = {
      {"no release", [](World& w) { ::unlink((w.work + "/release.json").c_str()); },
       [](World& w) { return "open " + w.work + "/release.json: no such file or directory"; },
       false, false},
      {"release not trusted",
       [](World& w) {
         std::string doc = ReadFileOrMissing(w.work + "/release.json");
         doc[doc.find("\"signature\":\"") + 14] ^= 1;
         WriteFileOrDie(w.work + "/release.json", doc);
       },
       [](World& w) {
         return release::Verify(ReadFileOrMissing(w.work + "/release.json")).error().message();
       },
       false, false},
      {"no package", [](World& w) { ::unlink((w.work + "/package.zip").c_str()); },
       [](World& w) { return "open " + w.work + "/package.zip: no such file or directory"; }, false,
       false},
      {"package grown",
       [](World& w) {
         WriteFileOrDie(w.work + "/package.zip", ReadFileOrMissing(w.work + "/package.zip") + "x");
       },
       text("package size mismatch"), false, false},
      {"package changed",
       [](World& w) {
         std::string zip = ReadFileOrMissing(w.work + "/package.zip");
         zip[40] ^= 1;
         WriteFileOrDie(w.work + "/package.zip", zip);
       },
       text("package checksum mismatch"), false, false},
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
       [](World& w) {
         return "resolve " + w.fs.staging + "/new/GlenvarrowUpdater.exe: no such file or directory";
       },
       true, false},
      {"empty package", [](World& w) { w.Publish(ZipBuilder()); },
       [](World& w) {
         return "resolve " + w.fs.staging + "/new/Glenvarrow.pck: no such file or directory";
       },
       true, false},
      {"a game file not flushed",
       [](World& w) {
         w.fs.after_staging = [&w](const std::string& staging) {
           w.faulty.FailNth(FsOp::kSync, staging + "/new/GlenvarrowUpdater.exe", 1,
                            "sync: input/output error");
         };
       },
       text("sync: input/output error"), true, false},
      {"the staging directory not flushed",
       [](World& w) {
         w.fs.after_staging = [&w](const std::string& staging) {
           w.faulty.FailNth(FsOp::kSync, staging, 1, "sync: input/output error");
         };
       },
       text("sync: input/output error"), true, false},
      {"target look-up fails",
       [](World& w) {
         w.faulty.FailNth(FsOp::kExists, w.game + "/GlenvarrowUpdater.exe", 1,
                          "lstat: permission denied");
       },
       text("lstat: permission denied"), true, false},
      {"own path unknown", [](World& w) { w.fs.executable_error = "readlink: no such file"; },
       text("readlink: no such file"), true, false},
      {"runner busy",
       [](World& w) {
         WriteFileOrDie(w.work + "/runner.exe", "old runner");
         w.faulty.FailNth(FsOp::kOpenWrite, w.work + "/runner.exe", 1, "open: text file busy");
       },
       text("open: text file busy"), true, false},
      {"journal not written",
       [](World& w) {
         w.faulty.FailNth(FsOp::kRename, w.work + "/transaction.json.tmp", 1,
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

// Whatever can write the workspace may swap package.zip once it was verified: extraction
// must still read the bytes whose size and digest were checked.
TEST_F(PrepareTest, ExtractsTheVerifiedBytesEvenIfPackageZipIsSwapped) {
  World w;
  WriteFileOrDie(w.Sub("evil.zip"), ZipBuilder()
                                        .File("Glenvarrow.pck", "evil pack")
                                        .File("GlenvarrowUpdater.exe", "evil updater")
                                        .File("Glenvarrow.exe", "evil game")
                                        .Build());
  w.fs.before_staging = [&] {
    ASSERT_EQ(::rename(w.Sub("evil.zip").c_str(), (w.work + "/package.zip").c_str()), 0);
  };
  ASSERT_EQ(w.Prepare(), "");
  EXPECT_EQ(ReadFileOrMissing(w.fs.staging + "/new/Glenvarrow.exe"), "new game");
  EXPECT_EQ(ReadFileOrMissing(w.fs.staging + "/new/Glenvarrow.pck"), "new pack");
}

TEST_F(PrepareTest, NeverWritesThroughALinkAtRunnerExe) {
  World w;
  WriteFileOrDie(w.Sub("victim"), "the player's file");
  ASSERT_EQ(::symlink(w.Sub("victim").c_str(), (w.work + "/runner.exe").c_str()), 0);
  ASSERT_EQ(w.Prepare(), "");
  EXPECT_EQ(ReadFileOrMissing(w.work + "/runner.exe"), "the running updater");
  EXPECT_EQ(Mode(w.work + "/runner.exe"), "700");
  EXPECT_EQ(ReadFileOrMissing(w.Sub("victim")), "the player's file");
}

// A legal 64 KB entry name 32000 directories deep ends, like any failure, in a result
// document with the file system's error and no staging directory left behind.
TEST_F(PrepareTest, BuiltUpdaterReportsAnEntryNameTooDeepToCreate) {
  World w;
  std::string deep;
  for (int i = 0; i < 32000; ++i) deep += "a/";
  w.Publish(GoodPackage().File(deep + "f", "x"));
  glv::testing::ProgramRun run = glv::testing::RunProgram(
      GLV_UPDATER_PATH, {"prepare", "-work", w.work, "-executable", w.game + "/Glenvarrow.exe"});
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.term_signal, 0);
  EXPECT_EQ(run.exit_code, 1);
  const std::string head = "{\"error\":\"mkdir " + w.game + "/" + kStagingPrefix;
  const std::string tail = ": file name too long\",\"ok\":false}\n";
  EXPECT_TRUE(run.out.starts_with(head)) << run.out.substr(0, 200);
  EXPECT_TRUE(run.out.ends_with(tail))
      << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 200));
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
  EXPECT_EQ(run.out, "{\"ok\":true}\n");
  EXPECT_EQ(w.StagingDirs().size(), 1u);
  EXPECT_TRUE(ReadFileOrMissing(w.work + "/runner.exe") == ReadFileOrMissing(GLV_UPDATER_PATH));
  auto journal = loadTransaction(platform::RealFileSystem(), w.opts);
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(journal->executable, w.game + "/Glenvarrow.exe");
  EXPECT_EQ(journal->phase, "prepared");

  const TreeSnapshot before = SnapshotTree(w.root);
  run = glv::testing::RunProgram(GLV_UPDATER_PATH,
                                 {"prepare", "-work", w.work, "-executable", "Glenvarrow.pck"},
                                 {.cwd = w.game});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "{\"error\":\"run the installed Glenvarrow game to update\",\"ok\":false}\n");
  EXPECT_EQ(SnapshotTree(w.root), before);
}

TEST(CopyFileTest, CopiesWholeFilesAndReportsTheCopyErrorFirst) {
  TempDir tmp;
  const std::string source = tmp.Sub("source");
  const std::string dest = tmp.Sub("dest");
  std::string content(200 * 1024 + 3, 'x');
  content[0] = 'a';
  WriteFileOrDie(source, content);
  WriteFileOrDie(dest, std::string(300 * 1024, 'y'));

  FaultyFileSystem fs(platform::RealFileSystem());
  ASSERT_TRUE(copyFile(fs, source, dest, 0600).ok());
  EXPECT_TRUE(ReadFileOrMissing(dest) == content);  // a longer destination is truncated

  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(copyFile(fs, source, tmp.Sub("new"), 0700).ok());
  ::umask(old_mask);
  EXPECT_EQ(Mode(tmp.Sub("new")), "700");

  EXPECT_EQ(copyFile(fs, tmp.Sub("missing"), tmp.Sub("never"), 0600).error().message(),
            "open " + tmp.Sub("missing") + ": no such file or directory");
  EXPECT_EQ(ReadFileOrMissing(tmp.Sub("never")), "<missing>");

  fs.FailNth(FsOp::kClose, dest, 1, "close failed");
  EXPECT_EQ(copyFile(fs, source, dest, 0600).error().message(), "close failed");
  fs.FailNth(FsOp::kWrite, dest, 2, "write failed");
  fs.FailNth(FsOp::kClose, dest, 2, "close failed too");
  EXPECT_EQ(copyFile(fs, source, dest, 0600).error().message(), "write failed");
}

}  // namespace
}  // namespace glv::install
