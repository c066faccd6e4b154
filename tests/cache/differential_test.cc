// The differential download against real loopback servers: the package rebuilt exactly from
// the installed game and a few ranges, whatever the seeds hold; every server that does not
// serve ranges as asked, every chunk served wrong and every index that does not describe the
// signed package ends in the full download; a run cut short goes on where it stopped.
#include "cache/differential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cache/cache_fixture.h"
#include "cache/download.h"
#include "delta/chunk_index.h"
#include "delta/fastcdc.h"
#include "delta/sha256.h"
#include "support/faulty_file_system.h"
#include "support/synthetic_pack.h"
#include "support/zip_builder.h"

namespace glv::cache {
namespace {

using testing::ReadFileOrMissing;
using testing::Reply;
using testing::WriteFileOrDie;

// "bytes=a-b" as the pair a, b.
std::pair<int64_t, int64_t> RangeOf(const std::string& header) {
  const size_t dash = header.find('-');
  return {std::stoll(header.substr(6, dash - 6)), std::stoll(header.substr(dash + 1))};
}

class DifferentialTest : public CacheTest {
 protected:
  void SetUp() override {
    old_pack_ = testing::SyntheticPack::Make(1, 60, 96 * 1024);
    new_pack_ = old_pack_.Next(2, 4);
    game_ = dir_.Sub("game");
    ASSERT_TRUE(platform::RealFileSystem().MakeDirAll(game_, 0755).ok());
    WriteFileOrDie(game_ + "/Glenvarrow.exe", Exe("game 1"));
    WriteFileOrDie(game_ + "/GlenvarrowUpdater.exe", Exe("updater 1"));
    old_pack_bytes_ = old_pack_.Bytes();
    WriteFileOrDie(game_ + "/Glenvarrow.pck", old_pack_bytes_);
    opts_.executable = game_ + "/Glenvarrow.exe";
    work_ = dir_.Sub("work");
    ASSERT_TRUE(platform::RealFileSystem().MakeDirAll(work_, 0700).ok());
    opts_.work = work_;

    testing::ZipBuilder zip;
    zip.Add({.name = "Glenvarrow.exe", .data = Exe("game 2"), .deflate = true});
    zip.Add({.name = "Glenvarrow.pck", .data = new_pack_.Bytes()});
    zip.Add({.name = "GlenvarrowUpdater.exe", .data = Exe("updater 1"), .deflate = true});
    package_ = zip.Build();
    package_file_ = dir_.Sub("served.zip");
    WriteFileOrDie(package_file_, package_);
    auto file = platform::RealFileSystem().OpenRead(package_file_);
    ASSERT_TRUE(file.ok());
    Result<delta::ChunkIndex> index = delta::IndexOf(**file);
    ASSERT_TRUE(index.ok());
    index_ = delta::EncodeIndex(*index);
    chunks_ = index->chunks;
  }

  // An executable's worth of bytes that change little between versions.
  static std::string Exe(const std::string& version) {
    std::string bytes = "MZ " + version + " ";
    for (int i = 0; bytes.size() < 200 * 1024; ++i) bytes += "code " + std::to_string(i) + ";";
    return bytes;
  }

  // Serves the package (from its file) and the index, and caches the release naming both.
  records::Package Publish(Reply package_reply = Reply{}, std::string index = "") {
    if (index.empty()) index = index_;
    package_reply.file = package_file_;
    server_.Set("/p.zip", package_reply);
    server_.Set("/p.zip.idx", Reply{200, index});
    records::Package pkg = PackageOf(package_, server_.URL("/p.zip"));
    pkg.Index = records::PackageIndex{server_.URL("/p.zip.idx"), Sha256Hex(index),
                                      static_cast<int64_t>(index.size())};
    WriteFileOrDie(Path("release.json"), DocumentFor(pkg));
    return pkg;
  }

  std::string Path(std::string_view name) const { return platform::JoinPath(work_, name); }

  // The package's requests so far: "" for a whole GET, else the Range.
  std::vector<std::string> PackageRequests() const {
    std::vector<std::string> out;
    const std::vector<std::string> paths = server_.Requests(), ranges = server_.Ranges();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == "/p.zip") out.push_back(ranges[i]);
    }
    return out;
  }

  bool PackageInPlace() const {
    return Sha256Hex(ReadFileOrMissing(Path("package.zip"))) == Sha256Hex(package_);
  }

  testing::SyntheticPack old_pack_, new_pack_;
  std::string old_pack_bytes_;
  std::string game_, work_;
  std::string package_, package_file_, index_;
  std::vector<delta::Chunk> chunks_;
};

// The benchmark's edits, small: the package is rebuilt byte for byte, fetching single ranges
// of about what changed; no part file is left, and the progress record holds the final
// figures: all it set out to fetch fetched, the rest reused.
TEST_F(DifferentialTest, RebuildsThePackageFromTheGameAndAFewRanges) {
  Publish();
  ASSERT_EQ(Outcome(download(opts_, env_)), "ok");
  EXPECT_TRUE(PackageInPlace());
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.part")), "<missing>");
  const std::vector<std::string> ranges = PackageRequests();
  ASSERT_FALSE(ranges.empty());
  int64_t fetched = 0;
  for (const std::string& r : ranges) {
    ASSERT_TRUE(r.starts_with("bytes=")) << r;
    EXPECT_EQ(r.find(','), std::string::npos);
    const auto [first, last] = RangeOf(r);
    fetched += last - first + 1;
  }
  EXPECT_EQ(server_.BytesServed(), fetched + static_cast<int64_t>(index_.size()));
  const int64_t size = static_cast<int64_t>(package_.size());
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.progress")),
            R"({"fetch":)" + std::to_string(fetched) + R"(,"fetched":)" + std::to_string(fetched) +
                R"(,"reused":)" + std::to_string(size - fetched) + "}");
  // What changed, plus the chunks that straddle each change and the small executables.
  EXPECT_LT(fetched, new_pack_.changed_bytes() + 16 * static_cast<int64_t>(delta::kMaxChunk));
  EXPECT_LT(fetched * 3, static_cast<int64_t>(package_.size()));
}

// A seed that is modded or cut short costs chunks, never correctness.
TEST_F(DifferentialTest, AModdedOrTruncatedPackFileOnlyCostsChunks) {
  std::string modded = old_pack_bytes_;
  for (size_t at = 100000; at < modded.size(); at += 700000) modded[at] ^= 0x5a;
  struct Case {
    std::string name;
    std::string pack;
  };
  for (const Case& c : {Case{"modded", modded},
                        Case{"truncated", old_pack_bytes_.substr(0, old_pack_bytes_.size() / 2)},
                        Case{"empty", ""}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir work;
    work_ = work.path();
    opts_.work = work_;
    WriteFileOrDie(game_ + "/Glenvarrow.pck", c.pack);
    Publish();
    EXPECT_EQ(Outcome(download(opts_, env_)), "ok");
    EXPECT_TRUE(PackageInPlace());
  }
}

// A server that answers a range with the whole package, or with another Content-Range, gets
// the full download (one GET without Range) from the same URL; so does a release whose index
// cannot be had or does not describe the signed package, and a player with too little to
// reuse. The progress record then says that the package is fetched whole.
TEST_F(DifferentialTest, EveryRefusalEndsInTheFullDownload) {
  Reply ignoring;
  ignoring.ignore_range = true;
  Reply lying;
  lying.content_range = "bytes 0-99/" + std::to_string(package_.size());
  std::string other_header = index_;
  other_header[24] ^= 1;  // the size
  std::string short_chunk = index_;
  short_chunk[delta::kIndexHeaderBytes] ^= 1;  // the first chunk's length
  struct Case {
    std::string name;
    Reply package;
    std::string index;  // served and signed; empty for the true one
    bool index_missing = false;
    bool no_game = false;
  };
  const std::vector<Case> cases = {
      {"range answered with 200", ignoring, ""},
      {"range answered with another Content-Range", lying, ""},
      {"index missing", Reply{}, "", true},
      {"index header of another size", Reply{}, other_header},
      {"index lengths that do not add up", Reply{}, short_chunk},
      {"index that is not one", Reply{}, "<html>not found</html>"},
      {"nothing to reuse", Reply{}, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir work;
    work_ = work.path();
    opts_.work = work_;
    opts_.executable = c.no_game ? "" : game_ + "/Glenvarrow.exe";
    const size_t before = PackageRequests().size();
    Publish(c.package, c.index);
    if (c.index_missing) server_.Set("/p.zip.idx", Reply{404, "gone"});
    EXPECT_EQ(Outcome(download(opts_, env_)), "ok");
    EXPECT_TRUE(PackageInPlace());
    std::vector<std::string> requests = PackageRequests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), "");
    EXPECT_EQ(std::count(requests.begin(), requests.end(), ""), 1);
    EXPECT_EQ(ReadFileOrMissing(Path("package.zip.progress")), R"({"whole":true})");
  }
}

// A chunk served wrong is asked for once more; served wrong again, the package is fetched
// whole, and when that too is wrong, its error is the command's.
TEST_F(DifferentialTest, AChunkServedWrongIsFetchedAgainThenTheWholePackage) {
  Reply corrupting;
  corrupting.corrupt = {static_cast<int64_t>(package_.size()) - 10};
  Publish(corrupting);
  EXPECT_EQ(Outcome(download(opts_, env_)), "package checksum mismatch");
  const std::vector<std::string> requests = PackageRequests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[requests.size() - 1], "");
  // The run that held the bad chunk, then the range from that chunk on.
  const std::string first = requests[requests.size() - 3], again = requests[requests.size() - 2];
  ASSERT_NE(first, "");
  ASSERT_NE(again, "");
  const int64_t end = static_cast<int64_t>(package_.size()) - 1;
  EXPECT_EQ(RangeOf(first).second, end);
  EXPECT_EQ(RangeOf(again).second, end);
  EXPECT_EQ(RangeOf(again).first, chunks_.back().offset);
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip")), "<missing>");
}

// A run that stops part-way (here the disk fills) leaves the part file; the next run keeps
// every chunk written before, asks for nothing that lies in it, and fetches each missing byte
// once.
TEST_F(DifferentialTest, AnInterruptedDownloadGoesOnWhereItStopped) {
  // Much to fetch, in several ranges: a game whose pack file is a third of the new one.
  WriteFileOrDie(game_ + "/Glenvarrow.pck", old_pack_bytes_.substr(old_pack_bytes_.size() / 3));
  Publish();
  testing::FaultyFileSystem faulty(platform::RealFileSystem());
  faulty.FailNth(testing::FsOp::kWrite, Path("package.zip.part"), 12, "disk full");
  platform::Env failing{&faulty, transport_.get(), nullptr};
  ASSERT_EQ(Outcome(download(opts_, failing)), "disk full");
  const std::string part = ReadFileOrMissing(Path("package.zip.part"));
  ASSERT_GT(part.size(), 0u);
  EXPECT_EQ(part, package_.substr(0, part.size()));
  EXPECT_NE(ReadFileOrMissing(Path("package.zip.progress")), "<missing>");
  const size_t first_run = PackageRequests().size();

  const int64_t served_before = server_.BytesServed();
  ASSERT_EQ(Outcome(download(opts_, env_)), "ok");
  EXPECT_TRUE(PackageInPlace());
  const std::vector<std::string> requests = PackageRequests();
  int64_t asked = 0;
  for (size_t i = first_run; i < requests.size(); ++i) {
    const auto [first, last] = RangeOf(requests[i]);
    EXPECT_GE(first, static_cast<int64_t>(part.size())) << requests[i];
    asked += last - first + 1;
  }
  EXPECT_EQ(server_.BytesServed() - served_before, asked + static_cast<int64_t>(index_.size()));
}

// A release without an index downloads exactly as it always did: one GET, no Range, no
// progress record, even with the game named.
TEST_F(DifferentialTest, WithoutAnIndexTheDownloadIsTheWholePackage) {
  records::Package pkg = Publish();
  pkg.Index.reset();
  WriteFileOrDie(Path("release.json"), DocumentFor(pkg));
  WriteFileOrDie(Path("package.zip.part"), package_.substr(0, 300000));
  ASSERT_EQ(Outcome(download(opts_, env_)), "ok");
  EXPECT_TRUE(PackageInPlace());
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/p.zip"});
  EXPECT_EQ(server_.Ranges(), std::vector<std::string>{""});
  EXPECT_EQ(server_.BytesServed(), static_cast<int64_t>(package_.size()));
  EXPECT_EQ(ReadFileOrMissing(Path("package.zip.progress")), "<missing>");
}

}  // namespace
}  // namespace glv::cache
