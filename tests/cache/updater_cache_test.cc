// Black-box runs of the built updater: `check` and `download` as the game runs them, against a
// plain-HTTP release server on 127.0.0.1, checking the exact result documents and files. Runs
// on every platform, under Wine too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "cache/cache_fixture.h"
#include "support/run_program.h"

namespace glv::cache {
namespace {

using testing::ReadFileOrMissing;
using testing::Reply;

class UpdaterCacheTest : public ::testing::Test {
 protected:
  // Runs the updater; returns "<exit status> <standard output>".
  std::string Run(const std::vector<std::string>& args) {
    testing::ProgramRun run = testing::RunProgram(GLV_UPDATER_PATH, args);
    EXPECT_EQ(run.failure, "");
    return std::to_string(run.exit_code) + " " + run.out;
  }
  std::string Path(const std::string& name) const { return platform::JoinPath(work_, name); }
  // The file system's own error for reading the missing release.json from the workspace (made
  // here if need be, as the updater makes it), as a JSON string.
  std::string NoReleaseJson() const {
    std::error_code ec;
    std::filesystem::create_directories(testing::Utf8Path(work_), ec);
    Result<std::string> r =
        platform::ReadWholeFile(platform::RealFileSystem(), Path("release.json"));
    json::Writer w;
    w.String(r.ok() ? "<present>" : r.error().message());
    return w.Take();
  }

  testing::TempDir dir_;
  const std::string work_ = dir_.Sub("work");
  testing::TestHttpServer server_;  // plain HTTP, allowed on loopback
};

TEST_F(UpdaterCacheTest, CheckDownloadCheck) {
  const std::string content = "PK\x05\x06" + std::string(18, '\0');
  const std::string sha = testing::Sha256Hex(content);
  const std::string pkg_url = server_.URL("/files/game.zip");
  server_.Set("/files/game.zip", Reply{200, content});
  const std::string doc = testing::SignedEnvelope(testing::ReleaseJson(
      testing::TestRelease(records::Package{pkg_url, sha, static_cast<int64_t>(content.size())})));
  server_.Set("/release.json", Reply{200, doc});
  const std::string url = server_.URL("/release.json");
  const std::string release =
      "{\"id\":\"test-release\",\"sequence\":1,\"version\":\"1.0.0\",\"packages\":{"
      "\"macos\":{\"url\":\"https://packages.invalid/macos.zip\",\"sha256\":\"" +
      std::string(64, 'a') + "\",\"size\":1},\"windows\":{\"url\":\"" + pkg_url +
      "\",\"sha256\":\"" + sha + "\",\"size\":22}}}";

  EXPECT_EQ(Run({"check", "-work", work_, "-url", url}),
            "0 {\"cached\":false,\"ok\":true,\"release\":" + release + "}\n");
  EXPECT_EQ(ReadFileOrMissing(Path("release.json")), doc);
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "<missing>");

  // The package URL comes from the signed release, never from -url.
  EXPECT_EQ(Run({"download", "-work", work_, "-url", "http://x.invalid/"}), "0 {\"ok\":true}\n");
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), content);
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), "<missing>");

  EXPECT_EQ(Run({"check", "-work", work_, "-url", url}),
            "0 {\"cached\":true,\"ok\":true,\"release\":" + release + "}\n");
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), content);
  EXPECT_EQ(server_.Requests(),
            (std::vector<std::string>{"/release.json", "/files/game.zip", "/release.json"}));
}

TEST_F(UpdaterCacheTest, FailuresReachTheResultDocument) {
  const std::string content = "package";
  server_.Set("/gone.json", Reply{410});
  server_.Set("/release.json",
              Reply{200, testing::SignedEnvelope(testing::ReleaseJson(testing::TestRelease(
                             PackageOf(content, server_.URL("/missing.zip")))))});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {"download before check",
       {"download", "-work", work_},
       "1 {\"error\":" + NoReleaseJson() + ",\"ok\":false}\n"},
      {"remote plain HTTP",
       {"check", "-work", work_, "-url", "http://x.invalid/release.json"},
       "1 {\"error\":\"updates require HTTPS (HTTP is allowed only on loopback)\",\"ok\":false}\n"},
      {"release server status",
       {"check", "-work", work_, "-url", server_.URL("/gone.json")},
       "1 {\"error\":\"release server returned 410\",\"ok\":false}\n"},
      {"check",
       {"check", "-work", work_, "-url", server_.URL("/release.json")},
       "0 {\"cached\":false,"},
      {"package not found",
       {"download", "-work", work_},
       "1 {\"error\":\"download returned 404\",\"ok\":false}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = Run(c.args);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
  }
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), "<missing>");
}

}  // namespace
}  // namespace glv::cache
