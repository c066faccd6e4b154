// The built updater run as the game runs it: the result document on standard output or in
// the result file, the exit status, standard error, and what the run leaves on disk. Runs on
// every platform; what differs (permission bits, names Windows cannot hold) is tested apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "release/verify.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace glv {
namespace {

using testing::ProgramRun;
using testing::ReadFileOrMissing;
using testing::RunOptions;
using testing::RunProgram;
using testing::TempDir;

// Starts the built updater as a separate process in an empty directory and checks its output, its
// exit status and the names it leaves there. Together the tests fix the order of work for the
// update commands: flags are parsed, the workspace is made, then the command word is judged. The
// document goes to the result file once -result has been parsed, else to standard output. This
// text is the usage that a parse error of download must print to standard error, byte for byte.
constexpr char kDownloadUsage[] =
    "Usage of download:\n"
    "  -executable string\n    \tinstalled game\n"
    "  -parent int\n    \tgame PID\n"
    "  -result string\n    \tresult file\n"
    "  -url string\n    \trelease endpoint\n"
    "  -work string\n    \tupdate workspace\n";

// Every run starts in an empty working directory, so that anything a run creates shows.
class UpdaterTest : public ::testing::Test {
 protected:
  // Launch failures and timeouts are reported here, so the callers compare only output, exit
  // status and files.
  ProgramRun Run(const std::vector<std::string>& args, bool close_stdout = false) {
    RunOptions options;
    options.cwd = cwd_.path();
    options.close_stdout = close_stdout;
    ProgramRun run = RunProgram(GLV_UPDATER_PATH, args, options);
    EXPECT_EQ(run.failure, "");
    EXPECT_FALSE(run.timed_out);
    return run;
  }

  // The names in the working directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cwd_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir cwd_;
};

TEST_F(UpdaterTest, FailuresBeforeTheWorkspaceLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"no arguments", {}, "{\"error\":\"missing updater command\",\"ok\":false}\n"},
      {"no flags", {"check"}, "{\"error\":\"missing workspace\",\"ok\":false}\n"},
      {"flags before the command word",
       {"-work", "W", "check"},
       "{\"error\":\"missing workspace\",\"ok\":false}\n"},
      {"empty workspace",
       {"prepare", "-work", ""},
       "{\"error\":\"missing workspace\",\"ok\":false}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Run(c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
}

TEST_F(UpdaterTest, UnknownCommandWordComesAfterTheWorkspaceIsCreated) {
  // Words are matched exactly: neither case nor a trailing space is forgiven.
  for (const char* word : {"update", "Check", "install "}) {
    SCOPED_TRACE(word);
    // Removed so that the directory found below was made by this run.
    std::filesystem::remove_all(cwd_.Sub("W"));
    const ProgramRun run = Run({word, "-work", "W/inner"});
    EXPECT_EQ(run.out, "{\"error\":\"unknown updater command\",\"ok\":false}\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(std::filesystem::is_directory(testing::Utf8Path(cwd_.Sub("W/inner"))));
  }
}

// version needs no workspace: it reports the key this build trusts and its version, in the
// result document's usual form, where -result says.
TEST_F(UpdaterTest, VersionReportsTheTrustedKeyWithoutAWorkspace) {
  const std::string document = "{\"key\":\"" + std::string(release::officialPublicKey()) +
                               "\",\"ok\":true,\"version\":\"" GLV_PROJECT_VERSION "\"}";
  ProgramRun run = Run({"version"});
  // Standard output gets a newline after the document; the result file gets the document alone.
  EXPECT_EQ(run.out, document + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Entries(), std::vector<std::string>{});

  run = Run({"version", "-result", "out.json", "-work", "W"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFileOrMissing(cwd_.Sub("out.json")), document);
  // The workspace flag is accepted, but W is not made.
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.json"});
}

TEST_F(UpdaterTest, ParseErrorsPrintTheUsageAndReportTheMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // Help prints the usage alone on standard error; the other cases print their message first.
  // Quotes in a message are escaped in the document and plain on standard error.
  const Case cases[] = {
      {"help",
       {"download", "-work", "W", "-h"},
       "{\"error\":\"flag: help requested\",\"ok\":false}\n",
       kDownloadUsage},
      {"bad integer",
       {"download", "-work", "W", "-parent", "abc"},
       "{\"error\":\"invalid value \\\"abc\\\" for flag -parent: parse error\",\"ok\":false}\n",
       std::string("invalid value \"abc\" for flag -parent: parse error\n") + kDownloadUsage},
      {"undefined flag",
       {"download", "--work=W", "-bogus=1"},
       "{\"error\":\"flag provided but not defined: -bogus\",\"ok\":false}\n",
       std::string("flag provided but not defined: -bogus\n") + kDownloadUsage},
      {"missing value",
       {"download", "-work"},
       "{\"error\":\"flag needs an argument: -work\",\"ok\":false}\n",
       std::string("flag needs an argument: -work\n") + kDownloadUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Run(c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 1);
    // Parsing fails before the workspace is made, so W does not appear even where -work was read.
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
}

TEST_F(UpdaterTest, ResultFileTakesTheDocumentOnceItsFlagIsParsed) {
  // -result is read before -bogus stops the parsing, so the document goes to the file.
  ProgramRun run = Run({"check", "-result", "out.json", "-bogus"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFileOrMissing(cwd_.Sub("out.json")),
            "{\"error\":\"flag provided but not defined: -bogus\",\"ok\":false}");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.json"});

  std::filesystem::remove(cwd_.Sub("out.json"));
  // Now the parsing stops before it reaches -result, so the path is unknown and standard output is
  // used.
  run = Run({"check", "-bogus", "-result", "out.json"});
  EXPECT_EQ(run.out, "{\"error\":\"flag provided but not defined: -bogus\",\"ok\":false}\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, ResultFileInAMissingDirectoryMeansNoDocumentAnywhere) {
  const ProgramRun run = Run({"update", "-work", "W", "-result", "missing/out.json"});
  // Standard output is no fallback once a result file is named; the exit status alone tells of the
  // failure.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 1);
  // W is there since the workspace precedes the command word; missing is not created for the
  // result.
  EXPECT_EQ(Entries(), std::vector<std::string>{"W"});
}

TEST_F(UpdaterTest, MissingStandardOutputStillEndsInFailure) {
  // Without a journal install fails in any case; the closed output must not turn that into a crash
  // or a success.
  const ProgramRun run = Run({"install", "-work", "W"}, /*close_stdout=*/true);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Entries(), std::vector<std::string>{"W"});
  // With no document and nothing on standard error, the reason is still found in error.txt.
  EXPECT_NE(ReadFileOrMissing(cwd_.Sub("W/error.txt")), "<missing>");
}

TEST_F(UpdaterTest, ParsingStopsAtTheFirstWordSoCheckSeesNoEndpoint) {
  // Were -url read, check would try the loopback port and fail differently.
  const ProgramRun run =
      Run({"check", "-work", "W", "extra", "-url", "http://127.0.0.1:9/release.json"});
  // Parsing ends at extra, so the endpoint stays empty, and an empty endpoint is refused by the
  // HTTPS rule.
  EXPECT_EQ(
      run.out,
      "{\"error\":\"updates require HTTPS (HTTP is allowed only on loopback)\",\"ok\":false}\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(std::filesystem::is_directory(testing::Utf8Path(cwd_.Sub("W"))));
}

TEST_F(UpdaterTest, FailedInstallWritesErrorTxtInTheAbsoluteWorkspace) {
  // Without a journal, install fails reading it, with a path made absolute by the driver.
  const ProgramRun run = Run({"install", "-work", "a/../ws/", "-result", "out.json"});
  // The platform's own error for the missing journal.
  const std::string error =
      platform::RealFileSystem().OpenRead(cwd_.Sub("ws/transaction.json")).error().message();
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 1);
  // The error holds a path, and on Windows its backslashes need escaping in JSON; the writer gives
  // the form expected in the document.
  json::Writer in_json;
  in_json.String(error);
  EXPECT_EQ(ReadFileOrMissing(cwd_.Sub("out.json")),
            "{\"error\":" + in_json.text() + ",\"ok\":false}");
  // error.txt holds the bare message, neither escaped nor wrapped.
  EXPECT_EQ(ReadFileOrMissing(cwd_.Sub("ws/error.txt")), error);
  // No directory a is made: a/../ws/ is cleaned to ws before anything is created.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"out.json", "ws"}));
}

}  // namespace
}  // namespace glv
