// Runs the built glenvarrow-release's pack on real game builds with POSIX modes, links and pipes,
// and the built updater's prepare on what pack made. What the tool does the same on Windows is
// in glenvarrow_release_check_test.cc and glenvarrow_release_tool_test.cc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "delta/chunk_index.h"
#include "package/zip_reader.h"
#include "publisher/glenvarrow_release_fixture.h"
#include "release/base64.h"
#include "release/verify.h"
#include "support/signing.h"

namespace glv::publisher {
namespace {

namespace fs = std::filesystem;
using glv::testing::ProgramRun;
using glv::testing::ReadFileOrMissing;
using glv::testing::RunProgram;
using glv::testing::TempDir;
using glv::testing::WriteFileOrDie;

// One line per entry as the updater's reader sees it.
std::string Entries(const std::string& zip) {
  auto reader = package::ZipReader::Open(platform::RealFileSystem(), zip);
  if (!reader.ok()) return reader.error().message();
  std::string out;
  for (const package::ZipEntry& e : (*reader)->entries()) {
    char line[64];
    std::snprintf(line, sizeof line, " method %u host %u kind %d mode %o size %llu\n", e.method,
                  e.host, static_cast<int>(e.kind), e.permission,
                  static_cast<unsigned long long>(e.size));
    out += e.name + line;
  }
  return out;
}

// Every file under `root`, one sorted line each: its path, permission and content.
std::string Files(const std::string& root) {
  std::map<std::string, std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", glv::testing::PermissionOf(path));
    lines[path.substr(root.size() + 1)] = std::string(" ") + mode + " " + ReadFileOrMissing(path);
  }
  std::string out;
  for (const auto& [path, rest] : lines) out += path + rest + "\n";
  return out;
}

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }
  mode_t old_mask_ = 0;
};

TEST_F(PackTest, SameBuildGivesSameBytesThatCheckAndPrepareAccept) {
  TempDir dir;
  WriteGameBuild(dir.Sub("build"));
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");

  const ProgramRun first = Tool(dir, PackArgs("a.zip", "a.json"));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string not_installed =
      "\"data/levels/\xc3\xa9t\xc3\xa9.dat\": never installed: install replaces only "
      "Glenvarrow.exe, Glenvarrow.pck and GlenvarrowUpdater.exe\n"
      "\"zz/empty\": never installed: install replaces only Glenvarrow.exe, Glenvarrow.pck and "
      "GlenvarrowUpdater.exe\n";
  EXPECT_EQ(
      first.err,
      "glenvarrow-release: warning: " + not_installed.substr(0, not_installed.find('\n') + 1) +
          "glenvarrow-release: warning: " + not_installed.substr(not_installed.find('\n') + 1));
  EXPECT_FALSE(fs::exists(dir.Sub("a.zip.part")));

  // Other timestamps, the same files: the same bytes.
  for (const auto& e : fs::recursive_directory_iterator(dir.Sub("build"))) {
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
  }
  const ProgramRun second = Tool(dir, PackArgs("b.zip", "b.json"));
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const std::string zip = ReadFileOrMissing(dir.Sub("a.zip"));
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("b.zip")), zip);
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("b.json")), ReadFileOrMissing(dir.Sub("a.json")));

  // Sorted names with "/", deflated but for the pack file, Unix modes of regular files,
  // nothing but the files.
  EXPECT_EQ(Entries(dir.Sub("a.zip")),
            "Glenvarrow.exe method 8 host 3 kind 0 mode 755 size 12\n"
            "Glenvarrow.pck method 0 host 3 kind 0 mode 644 size " +
                std::to_string(fs::file_size(dir.Sub("build/Glenvarrow.pck"))) +
                "\n"
                "GlenvarrowUpdater.exe method 8 host 3 kind 0 mode 700 size " +
                std::to_string(testing::FakeUpdater(testing::TestPublicKey()).size()) +
                "\n"
                "data/levels/\xc3\xa9t\xc3\xa9.dat method 8 host 3 kind 0 mode 444 size 6\n"
                "zz/empty method 8 host 3 kind 0 mode 644 size 0\n");
  EXPECT_GT(zip.size(), fs::file_size(dir.Sub("build/Glenvarrow.pck")));

  const ProgramRun check = Tool(dir, {"check-package", "a.zip"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out, "warning: " + not_installed.substr(0, not_installed.find('\n') + 1) +
                           "warning: " + not_installed.substr(not_installed.find('\n') + 1) +
                           "a.zip: players' updaters accept this package\n");

  // The release names the package as it was renamed into place.
  const Result<records::Release> signed_release =
      release::VerifyWithKey(ReadFileOrMissing(dir.Sub("a.json")), glv::testing::TestPublicKey());
  ASSERT_TRUE(signed_release.ok()) << signed_release.error().message();
  const records::Package& windows = signed_release->Packages.at("windows");
  EXPECT_EQ(windows.URL, "https://packages.invalid/w.zip");
  EXPECT_EQ(windows.Size, static_cast<int64_t>(zip.size()));
  EXPECT_EQ(windows.SHA256, Sha256Of(dir.Sub("a.zip")));
  EXPECT_EQ(signed_release->Packages.at("macos").Size, 11);
  // The index beside it, named in the release, describes exactly that package.
  const std::string index = ReadFileOrMissing(dir.Sub("a.zip.idx"));
  ASSERT_TRUE(windows.Index.has_value());
  EXPECT_EQ(windows.Index->URL, "https://packages.invalid/w.zip.idx");
  EXPECT_EQ(windows.Index->Size, static_cast<int64_t>(index.size()));
  EXPECT_EQ(windows.Index->SHA256, glv::testing::Sha256Hex(index));
  EXPECT_TRUE(delta::ParseIndex(index, windows.Size, windows.SHA256).ok());
  EXPECT_FALSE(fs::exists(dir.Sub("a.zip.idx.new")));
  json::Writer w;
  records::WriteReleasePayload(w, *signed_release);
  EXPECT_EQ(first.out, w.text() + "\n");

  // The updater's own prepare takes the package as download would leave it.
  const std::string work = dir.Sub("data/work");
  const std::string game = dir.Sub("game");
  fs::create_directories(work);
  fs::create_directories(game);
  fs::copy_file(dir.Sub("a.zip"), work + "/package.zip");
  fs::copy_file(dir.Sub("a.json"), work + "/release.json");
  for (const char* name : {"Glenvarrow.exe", "Glenvarrow.pck", "GlenvarrowUpdater.exe"}) {
    WriteFileOrDie(game + "/" + name, "old");
  }
  const ProgramRun prepare = RunProgram(
      GLV_UPDATER_PATH, {"prepare", "-work", work, "-executable", game + "/Glenvarrow.exe"});
  ASSERT_EQ(prepare.exit_code, 0) << prepare.out;
  std::string staged;
  for (const auto& e : fs::directory_iterator(game)) {
    if (e.path().filename().string().starts_with(".glenvarrow-update-")) staged = e.path();
  }
  ASSERT_NE(staged, "");
  EXPECT_EQ(prepare.out, "{\"ok\":true}\n");
  EXPECT_EQ(Files(staged + "/new"),
            "Glenvarrow.exe 755 the new game\n"
            "Glenvarrow.pck 644 " +
                ReadFileOrMissing(dir.Sub("build/Glenvarrow.pck")) +
                "\n"
                "GlenvarrowUpdater.exe 700 " +
                testing::FakeUpdater(testing::TestPublicKey()) +
                "\n"
                "data/levels/\xc3\xa9t\xc3\xa9.dat 644 summer\n"
                "zz/empty 644 \n");
}

// --pack-file deflated compresses the pack file as well; --index-url names the index elsewhere;
// `index` writes for a package the same index that pack wrote beside it.
TEST_F(PackTest, PackFileDeflatedOnRequestAndTheIndexAtAnotherUrl) {
  TempDir dir;
  WriteGameBuild(dir.Sub("build"));
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  std::vector<std::string> args = PackArgs("a.zip", "a.json");
  for (const char* extra : {"--pack-file", "deflated", "--index-url", "https://cdn.invalid/i"}) {
    args.push_back(extra);
  }
  const ProgramRun pack = Tool(dir, args);
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_NE(Entries(dir.Sub("a.zip")).find("Glenvarrow.pck method 8 "), std::string::npos);
  const Result<records::Release> signed_release =
      release::VerifyWithKey(ReadFileOrMissing(dir.Sub("a.json")), glv::testing::TestPublicKey());
  ASSERT_TRUE(signed_release.ok()) << signed_release.error().message();
  const records::Package& windows = signed_release->Packages.at("windows");
  ASSERT_TRUE(windows.Index.has_value());
  EXPECT_EQ(windows.Index->URL, "https://cdn.invalid/i");

  const std::string packed_index = ReadFileOrMissing(dir.Sub("a.zip.idx"));
  fs::remove(dir.Sub("a.zip.idx"));
  const ProgramRun index = Tool(dir, {"index", "a.zip"});
  ASSERT_EQ(index.exit_code, 0) << index.err;
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("a.zip.idx")), packed_index);
  EXPECT_EQ(index.out, "{\"sha256\":\"" + windows.Index->SHA256 +
                           "\",\"size\":" + std::to_string(windows.Index->Size) + "}\n");

  std::vector<std::string> unknown = PackArgs("c.zip", "c.json");
  unknown.push_back("--pack-file");
  unknown.push_back("zstd");
  const ProgramRun refused = Tool(dir, unknown);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(
      refused.err.starts_with("glenvarrow-release: --pack-file must be stored or deflated\n"))
      << refused.err;
}

// More entries than the classic end record can count: pack writes the zip64 end records, and
// the updater's reader, check-package and unzip all read every entry.
TEST_F(PackTest, BuildWithMoreEntriesThanTheClassicEndRecordCanCount) {
  TempDir dir;
  WriteGameBuild(dir.Sub("build"));
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  constexpr int kExtra = 0xFFFF;
  for (int d = 0; d * 1000 < kExtra; ++d)
    fs::create_directories(dir.Sub("build/many/" + std::to_string(d)));
  for (int i = 0; i < kExtra; ++i) {
    WriteFileOrDie(dir.Sub("build/many/" + std::to_string(i / 1000) + "/" + std::to_string(i)),
                   std::to_string(i));
  }

  const ProgramRun pack = Tool(dir, PackArgs("a.zip", "a.json"));
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  const std::string zip = ReadFileOrMissing(dir.Sub("a.zip"));
  // The classic end record says "see the zip64 one", which comes before it.
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(zip.substr(end + 8, 4), std::string("\xff\xff\xff\xff", 4));
  EXPECT_NE(zip.rfind(std::string("PK\x06\x06", 4), end), std::string::npos);

  auto reader = package::ZipReader::Open(platform::RealFileSystem(), dir.Sub("a.zip"));
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  EXPECT_EQ((*reader)->entries().size(), static_cast<size_t>(kExtra) + 5);
  const ProgramRun check = Tool(dir, {"check-package", "a.zip"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(WithoutLines(check.out, "warning: "), "a.zip: players' updaters accept this package\n");
  const ProgramRun unzip = RunProgram("/usr/bin/unzip", {"-tqq", dir.Sub("a.zip")});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
}

TEST_F(PackTest, RefusesBuildsThatCannotBePackedOrThatUpdatersWouldRefuse) {
  struct Case {
    const char* name;
    std::function<void(const std::string& build)> make;
    std::vector<std::string> extra_args;
    std::string windows_url;
    int exit_code;
    std::string err;
    std::string key = kTestKey;  // --key
  };
  const std::vector<Case> cases = {
      {"the signing key inside the build",
       [](const std::string& build) {
         WriteGameBuild(build);
         fs::copy_file(kTestKey, build + "/studio.key");
       },
       {},
       "https://packages.invalid/w.zip",
       1,
       "glenvarrow-release: \"studio.key\": the signing key given with --key; a package must "
       "never hold a private key\n",
       "build/studio.key"},
      {"a copy of the signing key inside the build",
       [](const std::string& build) {
         WriteGameBuild(build);
         fs::create_directories(build + "/config");
         fs::copy_file(kTestKey, build + "/config/old.pem");
       },
       {},
       "https://packages.invalid/w.zip",
       1,
       "glenvarrow-release: \"config/old.pem\": holds the private key given with --key (as "
       "Base64); a package must never hold a private key\n"},
      {"the signing key's DER form inside the build",
       [](const std::string& build) {
         WriteGameBuild(build);
         const std::string pem = ReadFileOrMissing(kTestKey);
         const size_t body = pem.find('\n') + 1;
         WriteFileOrDie(build + "/zz/studio.der",
                        *release::DecodeBase64(pem.substr(body, pem.find('-', body) - body)));
       },
       {},
       "https://packages.invalid/w.zip",
       1,
       "glenvarrow-release: \"zz/studio.der\": holds the private key given with --key (as raw "
       "bytes); a package must never hold a private key\n"},
      {"another private key inside the build",
       [](const std::string& build) {
         WriteGameBuild(build);
         fs::create_directories(build + "/config");
         WriteFileOrDie(build + "/config/old.pem",
                        "-----BEGIN PRIVATE KEY-----\n"
                        "MC4CAQAwBQYDK2VwBCIEIKe8lXQ9mKvJ0rZgWzq1bE3p7n2c4yD6hS0fT5uA1xVw\n"
                        "-----END PRIVATE KEY-----\n");
       },
       {},
       "https://packages.invalid/w.zip",
       1,
       "glenvarrow-release: \"config/old.pem\": holds a PEM private key; a package must never "
       "hold a private key\n"},
      {"links and special files",
       [](const std::string& build) {
         WriteGameBuild(build);
         fs::create_symlink("Glenvarrow.exe", build + "/Launcher.exe");
         fs::create_directory_symlink("..", build + "/data/up");
         ASSERT_EQ(::mkfifo((build + "/zz/pipe").c_str(), 0644), 0);
       },
       {},
       "https://packages.invalid/w.zip",
       1,
       "glenvarrow-release: the game build holds files that cannot be packed:\n"
       "\"Launcher.exe\": a symbolic link; a package holds regular files only\n"
       "\"data/up\": a symbolic link; a package holds regular files only\n"
       "\"zz/pipe\": not a regular file; a package holds regular files only\n"},
      {"names Windows cannot hold and a missing game file",
       [](const std::string& build) {
         WriteGameBuild(build);
         fs::remove(build + "/Glenvarrow.pck");
         WriteFileOrDie(build + "/zz/a:b", "colon");
         WriteFileOrDie(build + "/zz/Aux.txt", "device");
         WriteFileOrDie(build + "/zz/what?", "question");
       },
       {},
       "https://packages.invalid/w.zip",
       1,
       "glenvarrow-release: players' updaters would refuse the windows package a.zip:\n"
       "\"zz/Aux.txt\": unsafe archive path\n"
       "\"zz/a:b\": unsafe archive path\n"
       "\"zz/what?\": unsafe archive path\n"
       "\"Glenvarrow.pck\": missing from the package's root\n"},
      {"a windows package given as a file",
       [](const std::string& build) { WriteGameBuild(build); },
       {"--package", "windows=https://packages.invalid/w.zip,w.zip"},
       "https://packages.invalid/w.zip",
       2,
       "glenvarrow-release: pack makes the windows package itself: give its URL with "
       "--windows-url\n"},
      {"a release the updater would refuse",
       [](const std::string& build) { WriteGameBuild(build); },
       {},
       "http://packages.invalid/w.zip",
       1,
       "glenvarrow-release: the updater would refuse this release: invalid windows package\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
    c.make(dir.Sub("build"));
    std::vector<std::string> args = PackArgs("a.zip", "a.json", c.windows_url);
    *(std::find(args.begin(), args.end(), "--key") + 1) = c.key;
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const ProgramRun run = Tool(dir, args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::string err = WithoutLines(run.err, kWarning);
    EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(run.out, "");
    for (const char* left : {"a.zip", "a.zip.part", "a.json"}) {
      EXPECT_FALSE(fs::exists(dir.Sub(left))) << left;
    }
  }
}

}  // namespace
}  // namespace glv::publisher
