// run in-process with stand-in commands: the workspace, dispatch, the success documents,
// error.txt after a failed install, and a result document that cannot be written. Runs on
// every platform; the permission bits are checked apart, in driver_posix_test.cc.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "support/temp_dir.h"

namespace glv::driver {
namespace {

using testing::ReadFileOrMissing;
using testing::TempDir;
using testing::WriteFileOrDie;

TEST_F(DriverTest, SuccessDocumentsGoToTheResultFileExactly) {
  outcome_.cached = true;
  outcome_.release = {"r<1>",
                      3,
                      "1.2&",
                      {{"windows", {"https://x.test/w.zip", "ab", 9}},
                       {"macos", {"https://x.test/m.zip", "cd", 8}}}};
  const std::string result = dir_.Sub("result.json");
  struct Case {
    const char* command;
    std::string document;
  };
  const std::string release =
      R"({"id":"r\u003c1\u003e","sequence":3,"version":"1.2\u0026",)"
      R"("packages":{"macos":{"url":"https://x.test/m.zip","sha256":"cd","size":8},)"
      R"("windows":{"url":"https://x.test/w.zip","sha256":"ab","size":9}}})";
  const Case cases[] = {
      {"check", R"({"cached":true,"ok":true,"release":)" + release + "}"},
      // The forms that every game reads: nothing more, whatever a command knows of its work.
      {"download", R"({"ok":true})"},
      {"prepare", R"({"ok":true})"},
      {"install", R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    called_.clear();
    ASSERT_TRUE(Run({c.command, "-work", dir_.Sub("w"), "-result", result}).ok());
    EXPECT_EQ(called_, std::vector<std::string>{c.command});
    EXPECT_EQ(result_path_, result);
    EXPECT_EQ(ReadFileOrMissing(result), c.document);
    // The .tmp sibling is a stage of the write and must not outlive a successful one.
    EXPECT_FALSE(std::filesystem::exists(result + ".tmp"));
  }
}

TEST_F(DriverTest, CommandsGetTheOptionsWithAnAbsoluteCleanWorkspace) {
  ASSERT_TRUE(Run({"prepare", "-work", dir_.path() + "//a/./b/../ws/", "-url", "U", "-executable",
                   "game/../Glenvarrow.exe", "-parent", "0x10", "-release", "2:ab:r", "-result",
                   dir_.Sub("r")})
                  .ok());
  // The doubled slash, the dot and b/.. drop out: //a/./b/../ws/ becomes a/ws under the directory.
  EXPECT_EQ(seen_.work, dir_.Sub("a/ws"));
  EXPECT_EQ(seen_.url, "U");
  // The executable is not cleaned as the workspace is: it reaches the command as typed, dots and
  // all.
  EXPECT_EQ(seen_.executable, "game/../Glenvarrow.exe");
  // The 0x prefix is honoured, so 0x10 is 16.
  EXPECT_EQ(seen_.parent, 16);
  EXPECT_EQ(seen_.release, "2:ab:r");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("a/ws")));
}

TEST_F(DriverTest, DriverFailuresComeBeforeAnyCommand) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    // True once a case gets as far as the judging of its command word, since the workspace is made
    // before that.
    bool workspace_made;
  };
  const std::string w = dir_.Sub("w");
  // With flags first, -work itself is taken as the command word and w ends the flags, so no
  // workspace is seen.
  const Case cases[] = {
      {"no command", {}, "missing updater command", false},
      {"no workspace", {"check"}, "missing workspace", false},
      {"empty workspace", {"check", "-work="}, "missing workspace", false},
      {"flags before the command", {"-work", w, "check"}, "missing workspace", false},
      {"unknown command", {"update", "-work", w}, "unknown updater command", true},
      {"case counts", {"Check", "-work", w}, "unknown updater command", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A workspace left by an earlier case would hide that this one made none.
    std::filesystem::remove_all(w);
    const Status status = Run(c.args);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_TRUE(called_.empty());
    EXPECT_EQ(result_path_, "");
    EXPECT_EQ(std::filesystem::is_directory(w), c.workspace_made);
  }
}

TEST_F(DriverTest, WorkspaceThatCannotBeMadeIsTheError) {
  // A plain file in the workspace's place makes creating the directory fail.
  WriteFileOrDie(dir_.Sub("file"), "x");
  const Status status = Run({"download", "-work", dir_.Sub("file")});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message().find(dir_.Sub("file")), std::string::npos)
      << status.error().message();
  EXPECT_TRUE(called_.empty());
}

TEST_F(DriverTest, OnlyAFailedInstallWritesErrorTxt) {
  const std::string w = dir_.Sub("w");
  const std::string error_txt = w + "/error.txt";
  fail_with_ = "game did not exit; update cancelled";

  for (const char* command : {"check", "download", "prepare"}) {
    SCOPED_TRACE(command);
    std::filesystem::create_directories(w);
    // Known text stands in the file, so a command that touched it would show.
    WriteFileOrDie(error_txt, "earlier");
    const Status status = Run({command, "-work", w});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), *fail_with_);
    EXPECT_EQ(ReadFileOrMissing(error_txt), "earlier");
  }

  const Status status = Run({"install", "-work", w, "-parent", "5"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), *fail_with_);
  EXPECT_EQ(ReadFileOrMissing(error_txt), *fail_with_);
  EXPECT_FALSE(std::filesystem::exists(error_txt + ".tmp"));
}

// recover answers what it did in one member, and leaves its failure in error.txt as install
// does, since the game that ran it has exited; clean reports like download.
TEST_F(DriverTest, RecoverAndCleanDocumentsAndErrorTxt) {
  const std::string w = dir_.Sub("w");
  const std::string result = dir_.Sub("result.json");
  const std::string error_txt = w + "/error.txt";
  struct Case {
    const char* command;
    bool fail;
    std::string document;
    std::string error_txt;
  };
  const Case cases[] = {
      {"recover", false, R"({"ok":true,"recovery":"complete"})", "earlier"},
      {"clean", false, R"({"ok":true})", "earlier"},
      // A failure's document is the entry point's to write; run leaves the file alone.
      {"recover", true, "<missing>", "update was interrupted; x"},
      {"clean", true, "<missing>", "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.fail ? " failing" : ""));
    std::filesystem::create_directories(w);
    WriteFileOrDie(error_txt, "earlier");
    // A document left by an earlier case would pass for this one's; it has to be gone for a
    // missing file to mean that this run wrote nothing.
    std::filesystem::remove(result);
    if (c.fail) {
      fail_with_ = "update was interrupted; x";
    } else {
      fail_with_.reset();
    }
    called_.clear();
    const Status status = Run({c.command, "-work", w, "-parent", "5", "-result", result});
    EXPECT_EQ(status.ok(), !c.fail);
    if (c.fail) {
      EXPECT_EQ(status.error().message(), *fail_with_);
    }
    EXPECT_EQ(called_, std::vector<std::string>{c.command});
    EXPECT_EQ(seen_.parent, 5);
    EXPECT_EQ(ReadFileOrMissing(result), c.document);
    EXPECT_EQ(ReadFileOrMissing(error_txt), c.error_txt);
  }
}

TEST_F(DriverTest, InstallErrorSurvivesAnUnwritableErrorTxt) {
  const std::string w = dir_.Sub("w");
  // A directory with something in it cannot be replaced by a file, so the last step of writing
  // error.txt fails.
  std::filesystem::create_directories(w + "/error.txt/occupied");
  fail_with_ = "update is not prepared";
  const Status status = Run({"install", "-work", w});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "update is not prepared");
  // The message got as far as the temporary, and the caller still receives the install error
  // rather than the write error.
  EXPECT_EQ(ReadFileOrMissing(w + "/error.txt.tmp"), "update is not prepared");
}

TEST_F(DriverTest, UnwritableSuccessDocumentFailsTheRunAfterTheCommandRan) {
  // The parent directory does not exist and run does not make it, so opening the temporary fails.
  const std::string result = dir_.Sub("missing/result.json");
  const Status status = Run({"download", "-work", dir_.Sub("w"), "-result", result});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message().find("result.json.tmp"), std::string::npos)
      << status.error().message();
  // The command has done its work by then: a failed run does not mean that nothing happened.
  EXPECT_EQ(called_, std::vector<std::string>{"download"});
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("missing")));
}

}  // namespace
}  // namespace glv::driver
