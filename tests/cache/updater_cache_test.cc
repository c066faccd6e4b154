// Black-box runs of the built updater: `check` and `download` as the game runs them, against a
// plain-HTTP release server on 127.0.0.1, checking the exact result documents and files. Runs
// on every platform, under Wine too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "cache/cache_fixture.h"
#include "delta/chunk_index.h"
#include "platform/process.h"
#include "records/download_progress.h"
#include "support/run_program.h"
#include "support/synthetic_pack.h"
#include "support/zip_builder.h"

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

// A differential download killed part-way through a range leaves its part file, every byte a
// byte of the package, and its progress record; the next run keeps every chunk written, asks
// for no byte of them again, and fetches the rest once: together the two runs fetch what one
// run that nobody stopped fetches.
TEST_F(UpdaterCacheTest, AKilledDifferentialDownloadGoesOnWhereItStopped) {
  const testing::SyntheticPack old_pack = testing::SyntheticPack::Make(7, 60, 96 * 1024);
  const std::string old_bytes = old_pack.Bytes();
  const std::string game = dir_.Sub("game");
  std::filesystem::create_directories(testing::Utf8Path(game));
  testing::WriteFileOrDie(game + "/Glenvarrow.exe", "game 1");
  // Much to fetch: a game whose pack file holds only the last two thirds of the old one.
  testing::WriteFileOrDie(game + "/Glenvarrow.pck", old_bytes.substr(old_bytes.size() / 3));
  testing::ZipBuilder zip;
  zip.Add({.name = "Glenvarrow.exe", .data = "game 2", .deflate = true});
  zip.Add({.name = "Glenvarrow.pck", .data = old_pack.Next(8, 4).Bytes()});
  zip.Add({.name = "GlenvarrowUpdater.exe", .data = "updater 2", .deflate = true});
  const std::string package = zip.Build();
  const std::string served = dir_.Sub("served.zip");
  testing::WriteFileOrDie(served, package);
  auto file = platform::RealFileSystem().OpenRead(served);
  ASSERT_TRUE(file.ok());
  Result<delta::ChunkIndex> chunks = delta::IndexOf(**file);
  ASSERT_TRUE(chunks.ok());
  const std::string index = delta::EncodeIndex(*chunks);
  server_.Set("/p.zip.idx", Reply{200, index});
  records::Package pkg = PackageOf(package, server_.URL("/p.zip"));
  pkg.Index = records::PackageIndex{server_.URL("/p.zip.idx"), testing::Sha256Hex(index),
                                    static_cast<int64_t>(index.size())};
  const std::string release =
      testing::SignedEnvelope(testing::ReleaseJson(testing::TestRelease(pkg)));

  // The bytes of the package that the ranges since request `from` asked for, and of those the
  // ones before `end`.
  struct Asked {
    int64_t all = 0;
    int64_t before_end = 0;
  };
  auto asked_since = [&](size_t from, int64_t end) {
    Asked a;
    const std::vector<std::string> paths = server_.Requests(), ranges = server_.Ranges();
    for (size_t i = from; i < paths.size(); ++i) {
      if (paths[i] != "/p.zip") continue;
      EXPECT_TRUE(ranges[i].starts_with("bytes=")) << ranges[i];
      const size_t dash = ranges[i].find('-');
      const int64_t first = std::stoll(ranges[i].substr(6, dash - 6));
      const int64_t last = std::stoll(ranges[i].substr(dash + 1));
      a.all += last - first + 1;
      a.before_end += std::max<int64_t>(0, std::min(last + 1, end) - first);
    }
    return a;
  };
  auto download = [&](const std::string& work) {
    return std::vector<std::string>{"download", "-work", work, "-executable",
                                    game + "/Glenvarrow.exe"};
  };

  // One run that nobody stops, in a workspace of its own.
  Reply whole_speed;
  whole_speed.file = served;
  server_.Set("/p.zip", whole_speed);
  const std::string once = dir_.Sub("once");
  std::filesystem::create_directories(testing::Utf8Path(once));
  testing::WriteFileOrDie(once + "/release.json", release);
  size_t from = server_.Requests().size();
  ASSERT_EQ(Run(download(once)), "0 {\"ok\":true}\n");
  const int64_t fetched_once = asked_since(from, 0).all;
  ASSERT_GT(fetched_once * 4, static_cast<int64_t>(package.size()));

  // The same, slowed down and killed once a few chunks are in.
  Reply slow = whole_speed;
  slow.bytes_per_second = 256 * 1024;
  server_.Set("/p.zip", slow);
  std::filesystem::create_directories(testing::Utf8Path(work_));
  testing::WriteFileOrDie(Path("release.json"), release);
  from = server_.Requests().size();
  const int64_t served_before = server_.BytesServed();
  Result<std::unique_ptr<platform::Process>> run =
      platform::RealProcesses().Start(GLV_UPDATER_PATH, download(work_));
  ASSERT_TRUE(run.ok()) << run.error().message();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Until a few chunks are fetched and written, which nothing signals but the file itself.
  auto part_size = [&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(testing::Utf8Path(Path("package.zip.part")), ec);
    return ec ? 0 : static_cast<int64_t>(size);
  };
  while (server_.BytesServed() - served_before < static_cast<int64_t>(index.size()) + 400 * 1024 ||
         part_size() < 256 * 1024) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE((*run)->Kill().ok());
  // A killed program has no exit status to give.
  (*run)->Wait().status().Ignore();
  const std::string part = ReadFileOrMissing(Path("package.zip.part"));
  ASSERT_NE(part, "<missing>");
  ASSERT_GT(part.size(), 0u);
  ASSERT_LT(part.size(), package.size());
  EXPECT_EQ(part, package.substr(0, part.size()));
  Result<records::DownloadProgress> record =
      records::ParseDownloadProgress(ReadFileOrMissing(Path("package.zip.progress")));
  ASSERT_TRUE(record.ok());
  EXPECT_LT(record->fetched, record->fetch);
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "<missing>");
  const Asked first_run = asked_since(from, static_cast<int64_t>(part.size()));

  server_.Set("/p.zip", whole_speed);
  from = server_.Requests().size();
  ASSERT_EQ(Run(download(work_)), "0 {\"ok\":true}\n");
  EXPECT_EQ(testing::Sha256Hex(ReadFileOrMissing(Path("package.zip"))),
            testing::Sha256Hex(package));
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), "<missing>");
  const Asked second_run = asked_since(from, static_cast<int64_t>(part.size()));
  EXPECT_EQ(second_run.before_end, 0);
  EXPECT_EQ(first_run.before_end + second_run.all, fetched_once);
}

}  // namespace
}  // namespace glv::cache
