// Runs the built glenvarrow-release's pack, check-package and sign on real game builds and
// packages, and the built updater's prepare on what pack made: a package that the tool lets
// through must be one that players' updaters take, and one they refuse must never be signed.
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

#include "install/zip_reader.h"
#include "platform/file_system.h"
#include "release/digest.h"
#include "release/verify.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace glv::release {
namespace {

namespace fs = std::filesystem;
using glv::testing::ProgramRun;
using glv::testing::ReadFileOrMissing;
using glv::testing::RunProgram;
using glv::testing::TempDir;
using glv::testing::UnixAttributes;
using glv::testing::WriteFileOrDie;
using glv::testing::ZipBuilder;
using glv::testing::ZipFile;

// A PEM private key. It signs the releases made here and also serves as the forbidden content that
// is copied into a build.
const std::string kTestKey = std::string(GLV_TEST_DATA_DIR) + "/test_ed25519.pem";
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// The tool runs inside the temporary directory, so arguments can be short relative names such as
// "build" or "a.zip", and the expected messages can quote those names without a path that changes
// from run to run.
ProgramRun Tool(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(GLV_GLENVARROW_RELEASE_PATH, args, {.cwd = dir.path()});
}

// The mode is set last and replaces whatever the umask gave at creation. Setting 0444 before the
// bytes are written would stop an ordinary user from opening the file for writing.
void WriteMode(const std::string& path, const std::string& bytes, fs::perms mode) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFileOrDie(path, bytes);
  fs::permissions(path, mode, fs::perm_options::replace);
}

// A game build with the three game files, an executable bit, a read-only file, a name
// outside ASCII, an empty file and an empty directory.
void WriteGameBuild(const std::string& dir) {
  WriteMode(dir + "/Glenvarrow.exe", "the new game", fs::perms(0755));
  std::string pack;
  // The text repeats every 97 numbers, which makes about 178 kB that compress very well. The size
  // check on the finished package relies on that.
  for (int i = 0; i < 20000; ++i) pack += "level " + std::to_string(i % 97) + " ";
  WriteMode(dir + "/Glenvarrow.pck", pack, fs::perms(0644));
  WriteMode(dir + "/GlenvarrowUpdater.exe", "the new updater", fs::perms(0700));
  // The name is UTF-8 with two accented letters. The read-only mode is kept in the package but
  // comes out as 644 once the updater has staged the file.
  WriteMode(dir + "/data/levels/\xc3\xa9t\xc3\xa9.dat", "summer", fs::perms(0444));
  WriteMode(dir + "/zz/empty", "", fs::perms(0644));
  // Directories get no entry of their own, so this one must leave no trace in the package.
  fs::create_directories(dir + "/nothing/inside");
}

// The arguments of a complete, valid pack call. The macOS package is given as a URL and a local
// file joined by a comma, while the windows one has a URL only, because pack builds that file from
// --dir. Callers must create "build" and "mac.zip" first.
std::vector<std::string> PackArgs(
    const std::string& zip, const std::string& envelope,
    const std::string& windows_url = "https://packages.invalid/w.zip") {
  return {"pack",
          "--dir",
          "build",
          "--zip",
          zip,
          "--key",
          kTestKey,
          "--out",
          envelope,
          "--id",
          "glenvarrow-2",
          "--version",
          "2.0",
          "--sequence",
          "2",
          "--windows-url",
          windows_url,
          "--package",
          "macos=https://packages.invalid/m.zip,mac.zip"};
}

// One line per entry as the updater's reader sees it.
std::string Entries(const std::string& zip) {
  // A package that cannot be opened gives its error text in place of the list, so a failed
  // comparison prints the reason. Digest errors are handled the same way in Sha256.
  auto reader = install::ZipReader::Open(platform::RealFileSystem(), zip);
  if (!reader.ok()) return reader.error().message();
  std::string out;
  for (const install::ZipEntry& e : (*reader)->entries()) {
    // The buffer holds only the numbers and their labels; the name is appended separately, so its
    // length does not matter here. The fixed text takes 33 characters, which leaves room for the
    // values in these tests.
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
  // Directory iteration has no fixed order; the map sorts the lines by path so that the result can
  // be compared with a literal.
  std::map<std::string, std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", glv::testing::PermissionOf(path));
    // Strips the root and the slash after it: with root "/t/new" the first 7 characters go, and
    // "/t/new/zz/empty" becomes "zz/empty". The root must therefore be passed without a trailing
    // slash.
    lines[path.substr(root.size() + 1)] = std::string(" ") + mode + " " + ReadFileOrMissing(path);
  }
  std::string out;
  for (const auto& [path, rest] : lines) out += path + rest + "\n";
  return out;
}

// `text` without the lines that start with `prefix`.
std::string WithoutLines(const std::string& text, std::string_view prefix) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The end lies just past the newline, or at the end of the text for a last line without one.
    // It is always beyond the start, so the loop moves on: "ab\ncd" is cut into 0 to 3 and 3 to 5.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (!line.starts_with(prefix)) out += line;
    at = end;
  }
  return out;
}
// The prefix of warnings on the error stream. check-package prints its warnings on standard output
// with "warning: " alone, so those are filtered with the shorter prefix.
constexpr std::string_view kWarning = "glenvarrow-release: warning: ";

std::string Sha256(const std::string& path) {
  auto file = platform::RealFileSystem().OpenRead(path);
  if (!file.ok()) return file.error().message();
  auto digest = Digest(**file);
  return digest.ok() ? *digest : digest.error().message();
}

// Modes of packed and staged files are compared exactly, so the umask is fixed at 022, and the
// programs that are run inherit it. With it a file created as 0666 gets 0644. The old mask is put
// back afterwards because it belongs to the whole process and would reach later tests.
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
  // Two lines, one for each file of the build that is not a game file. They are split at the first
  // newline below, because each stream puts its own prefix in front of each line.
  const std::string not_installed =
      "\"data/levels/\xc3\xa9t\xc3\xa9.dat\": never installed: install replaces only "
      "Glenvarrow.exe, Glenvarrow.pck and GlenvarrowUpdater.exe\n"
      "\"zz/empty\": never installed: install replaces only Glenvarrow.exe, Glenvarrow.pck and "
      "GlenvarrowUpdater.exe\n";
  EXPECT_EQ(
      first.err,
      "glenvarrow-release: warning: " + not_installed.substr(0, not_installed.find('\n') + 1) +
          "glenvarrow-release: warning: " + not_installed.substr(not_installed.find('\n') + 1));
  // The package is written under this name first and then renamed, so a finished run must not
  // leave it behind.
  EXPECT_FALSE(fs::exists(dir.Sub("a.zip.part")));

  // Other timestamps, the same files: the same bytes.
  for (const auto& e : fs::recursive_directory_iterator(dir.Sub("build"))) {
    // Fifty hours is far more than the two-second steps of a zip timestamp, so a file time that
    // got into the package would change its bytes.
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
  }
  const ProgramRun second = Tool(dir, PackArgs("b.zip", "b.json"));
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const std::string zip = ReadFileOrMissing(dir.Sub("a.zip"));
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("b.zip")), zip);
  // The envelopes match as well: Ed25519 gives the same signature for the same key and message,
  // and the local file name, a.zip or b.zip, is not part of what is signed.
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("b.json")), ReadFileOrMissing(dir.Sub("a.json")));

  // Sorted names with "/", deflated, Unix modes of regular files, nothing but the files.
  EXPECT_EQ(Entries(dir.Sub("a.zip")),
            "Glenvarrow.exe method 8 host 3 kind 0 mode 755 size 12\n"
            "Glenvarrow.pck method 8 host 3 kind 0 mode 644 size " +
                std::to_string(fs::file_size(dir.Sub("build/Glenvarrow.pck"))) +
                "\n"
                "GlenvarrowUpdater.exe method 8 host 3 kind 0 mode 700 size 15\n"
                "data/levels/\xc3\xa9t\xc3\xa9.dat method 8 host 3 kind 0 mode 444 size 6\n"
                "zz/empty method 8 host 3 kind 0 mode 644 size 0\n");
  // Bounds the compression itself, which the method number in the list above does not show. The
  // whole package must be under a tenth of its largest file.
  EXPECT_LT(zip.size(), fs::file_size(dir.Sub("build/Glenvarrow.pck")) / 10);

  const ProgramRun check = Tool(dir, {"check-package", "a.zip"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  // The same two warnings as from pack, but on standard output, and followed by the verdict.
  // Warnings leave the exit code at 0.
  EXPECT_EQ(check.out, "warning: " + not_installed.substr(0, not_installed.find('\n') + 1) +
                           "warning: " + not_installed.substr(not_installed.find('\n') + 1) +
                           "a.zip: players' updaters accept this package\n");

  // The release names the package as it was renamed into place.
  const Result<Release> signed_release =
      VerifyWithKey(ReadFileOrMissing(dir.Sub("a.json")), glv::testing::TestPublicKey());
  // The release is read through the result below, so a failed verification has to end the test
  // here.
  ASSERT_TRUE(signed_release.ok()) << signed_release.error().message();
  const Package& windows = signed_release->Packages.at("windows");
  EXPECT_EQ(windows.URL, "https://packages.invalid/w.zip");
  EXPECT_EQ(windows.Size, static_cast<int64_t>(zip.size()));
  EXPECT_EQ(windows.SHA256, Sha256(dir.Sub("a.zip")));
  // The size of the macOS package is that of the local file: "macOS build" is 11 bytes long.
  EXPECT_EQ(signed_release->Packages.at("macos").Size, 11);
  json::Writer w;
  WriteRelease(w, *signed_release);
  // On success pack prints the release itself, without the signed envelope, as one JSON document
  // and a newline.
  EXPECT_EQ(first.out, w.text() + "\n");

  // The updater's own prepare takes the package as download would leave it.
  const std::string work = dir.Sub("data/work");
  const std::string game = dir.Sub("game");
  fs::create_directories(work);
  fs::create_directories(game);
  // The prepare call below is given a work directory and no file names, so the package and the
  // envelope have to lie there under these two names.
  fs::copy_file(dir.Sub("a.zip"), work + "/package.zip");
  fs::copy_file(dir.Sub("a.json"), work + "/release.json");
  // Puts old copies of the three game files in place, so that the directory looks like an
  // installed game.
  for (const char* name : {"Glenvarrow.exe", "Glenvarrow.pck", "GlenvarrowUpdater.exe"}) {
    WriteFileOrDie(game + "/" + name, "old");
  }
  const ProgramRun prepare = RunProgram(
      GLV_UPDATER_PATH, {"prepare", "-work", work, "-executable", game + "/Glenvarrow.exe"});
  ASSERT_EQ(prepare.exit_code, 0) << prepare.out;
  std::string staged;
  // The staging directory has a name that is not known beforehand, so it is found by its prefix.
  // The assertion after the loop catches a prepare that reported success but created none.
  for (const auto& e : fs::directory_iterator(game)) {
    if (e.path().filename().string().starts_with(".glenvarrow-update-")) staged = e.path();
  }
  ASSERT_NE(staged, "");
  EXPECT_TRUE(prepare.out.starts_with("{\"ok\":true,\"release\":{\"id\":\"glenvarrow-2\","))
      << prepare.out;
  // The output is checked at both ends only: the release id at the start and the staging path at
  // the end. The path must be the directory that was really found on disk.
  EXPECT_TRUE(prepare.out.ends_with(",\"staging\":\"" + staged + "\"}\n")) << prepare.out;
  // The staged tree holds the files that cannot be installed too. Modes 755 and 700 survive, but
  // the read-only 444 becomes 644, so the owner can write to the staged file.
  EXPECT_EQ(Files(staged + "/new"),
            "Glenvarrow.exe 755 the new game\n"
            "Glenvarrow.pck 644 " +
                ReadFileOrMissing(dir.Sub("build/Glenvarrow.pck")) +
                "\n"
                "GlenvarrowUpdater.exe 700 the new updater\n"
                "data/levels/\xc3\xa9t\xc3\xa9.dat 644 summer\n"
                "zz/empty 644 \n");
}

// More entries than the classic end record can count: pack writes the zip64 end records, and
// the updater's reader, check-package and unzip all read every entry.
TEST_F(PackTest, BuildWithMoreEntriesThanTheClassicEndRecordCanCount) {
  TempDir dir;
  WriteGameBuild(dir.Sub("build"));
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  // 65,535 extra files and the 5 of the game build make 65,540 entries, more than a 16-bit count
  // can hold.
  constexpr int kExtra = 0xFFFF;
  // At most 1,000 files go into one directory. This makes directories 0 to 65, and the last file,
  // 65534, lands in 65.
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
  // Offset 8 holds two 16-bit counts, the entries on this disk and the entries in total. Both set
  // to 0xffff send a reader to the zip64 record.
  EXPECT_EQ(zip.substr(end + 8, 4), std::string("\xff\xff\xff\xff", 4));
  // Searching backwards from the classic record finds the zip64 end record only if it comes
  // earlier in the file.
  EXPECT_NE(zip.rfind(std::string("PK\x06\x06", 4), end), std::string::npos);

  auto reader = install::ZipReader::Open(platform::RealFileSystem(), dir.Sub("a.zip"));
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  EXPECT_EQ((*reader)->entries().size(), static_cast<size_t>(kExtra) + 5);
  const ProgramRun check = Tool(dir, {"check-package", "a.zip"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  // The extra files are not game files, so each brings a warning; these are dropped to leave the
  // verdict.
  EXPECT_EQ(WithoutLines(check.out, "warning: "), "a.zip: players' updaters accept this package\n");
  // An independent program tests each entry's data and checksum, so the format is not judged by
  // this project's own reader alone.
  const ProgramRun unzip = RunProgram("/usr/bin/unzip", {"-tqq", dir.Sub("a.zip")});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
}

TEST_F(PackTest, RefusesBuildsThatCannotBePackedOrThatUpdatersWouldRefuse) {
  // One refused build. The function fills the build directory, and the extra arguments go after
  // the ordinary ones. The expected error text is the start of what the tool prints, with warnings
  // removed first.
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
         // The --key argument of this case is the copy inside the build, so the tool has to notice
         // that the signing key itself is among the files to pack.
         fs::copy_file(kTestKey, build + "/studio.key");
       },
       {},
       "https://packages.invalid/w.zip",
       1,
       "glenvarrow-release: \"studio.key\": the signing key given with --key; a package must "
       "never hold a private key\n",
       "build/studio.key"},
      {"another private key inside the build",
       [](const std::string& build) {
         // Here --key stays outside the build, so the copy has to be found by its content and gets
         // a different message.
         WriteGameBuild(build);
         fs::create_directories(build + "/config");
         fs::copy_file(kTestKey, build + "/config/old.pem");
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
         // The link points back to the build directory. Following it would walk the same tree
         // again, so links have to be reported and not entered.
         fs::create_directory_symlink("..", build + "/data/up");
         // Opening a pipe for reading blocks until something opens it for writing, so a tool that
         // tried to read this entry would hang. The assertion leaves only this function, not the
         // whole test.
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
         // A missing game file is reported after the refused names. Those follow byte order, in
         // which upper case comes first, so "zz/Aux.txt" stands before "zz/a:b".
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
    // The list always holds --key, so the search cannot miss, and the element after it is the
    // value to replace.
    std::vector<std::string> args = PackArgs("a.zip", "a.json", c.windows_url);
    *(std::find(args.begin(), args.end(), "--key") + 1) = c.key;
    // These come last, so the windows package of one case is a second --package after the macOS
    // one.
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const ProgramRun run = Tool(dir, args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The ordinary build has files that are never installed, and their warnings can come before
    // the error. They are not under test here.
    const std::string err = WithoutLines(run.err, kWarning);
    // Only the start is compared, so text that follows the expected message does not matter. An
    // error shorter than expected still fails.
    EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(run.out, "");
    // A refused build must leave neither a package, whole or partial, nor a signed release that
    // someone could publish.
    for (const char* left : {"a.zip", "a.zip.part", "a.json"}) {
      EXPECT_FALSE(fs::exists(dir.Sub(left))) << left;
    }
  }
}

// Three game files that pass, for packages whose other entries are under test.
ZipBuilder GameFiles() {
  // The contents are 4, 4 and 7 bytes long, 15 in all, and the case about the declared total
  // counts on these sizes. The third file is deflated and the other two are not, so both ways of
  // storing data are read.
  ZipBuilder zip;
  zip.File("Glenvarrow.exe", "game").File("Glenvarrow.pck", "pack");
  zip.Add(ZipFile{.name = "GlenvarrowUpdater.exe", .data = "updater", .deflate = true});
  return zip;
}

TEST(CheckPackageTest, ListsEveryEntryTheUpdaterWouldRefuseWithItsMessage) {
  // One package and what check-package prints about it on standard output, warnings left out. The
  // refusals are expected in the order of the entries, with missing game files after them.
  struct Case {
    const char* name;
    ZipBuilder zip;
    std::string out;  // empty: the package passes
  };
  // In the declared-total case the game files give 15 bytes and "huge/" declares 4,294,967,280,
  // which makes 4,294,967,295. "last/" brings this to exactly 4 GiB and still passes, and "empty"
  // adds nothing. "over/" and "more" would each go past the limit and are refused. "a:b" would
  // too, but it is reported for its path, because the name is judged first. Directories carry the
  // large sizes, so no such data has to exist.
  Case cases[] = {
      {"a package the updater takes",
       GameFiles()
           .Dir("docs/")
           .File("/docs/readme.txt", "leading slash")
           .File("docs\\notes.txt", "backslash")
           .File("a/../b", "inside")
           .File("..x", "ordinary"),
       ""},
      {"names",
       GameFiles()
           .File("a:b", "x")
           .File("../up", "x")
           .File("a/../../up", "x")
           .File("C:/x", "x")
           .File("//host/share/x", "x")
           .File("./", "x")
           .File("dir/NUL.txt", "x")
           .File("com1", "x")
           .File("dots.", "x")
           .File("tab\tname", "x")
           .File("pipe|name", "x"),
       "\"a:b\": unsafe archive path\n"
       "\"../up\": unsafe archive path\n"
       "\"a/../../up\": unsafe archive path\n"
       "\"C:/x\": unsafe archive path\n"
       "\"//host/share/x\": unsafe archive path\n"
       "\"./\": unsafe archive path\n"
       "\"dir/NUL.txt\": unsafe archive path\n"
       "\"com1\": unsafe archive path\n"
       "\"dots.\": unsafe archive path\n"
       "\"tab\\tname\": unsafe archive path\n"
       "\"pipe|name\": unsafe archive path\n"},
      {"kinds, the name first",
       GameFiles()
           .Add(ZipFile{
               .name = "link", .data = "Glenvarrow.exe", .external = UnixAttributes(0120777)})
           .Add(ZipFile{.name = "link-dir/", .external = UnixAttributes(0120755)})
           .Add(ZipFile{.name = "fifo", .external = UnixAttributes(0010644)})
           .Add(ZipFile{.name = "socket", .external = UnixAttributes(0140644)})
           .Add(ZipFile{.name = "dev", .external = UnixAttributes(0020644)})
           .Add(ZipFile{.name = "a:link", .external = UnixAttributes(0120777)}),
       "\"link\": archive symlinks are not supported\n"
       "\"link-dir/\": archive symlinks are not supported\n"
       "\"fifo\": unsupported archive entry\n"
       "\"socket\": unsupported archive entry\n"
       "\"dev\": unsupported archive entry\n"
       "\"a:link\": unsafe archive path\n"},
      {"the declared total, every entry past 4 GiB that adds a byte",
       GameFiles()
           .Add(ZipFile{.name = "huge/",
                        .external = UnixAttributes(040755),
                        .declared_size = k4GiB - 4 - 4 - 7 - 1})
           .Add(ZipFile{.name = "last/", .external = UnixAttributes(040755), .declared_size = 1})
           .File("empty", "")
           .Add(ZipFile{.name = "over/", .external = UnixAttributes(040755), .declared_size = 1})
           .File("more", "x")
           .Add(ZipFile{.name = "a:b", .external = UnixAttributes(040755), .declared_size = 1}),
       "\"over/\": expanded package is too large\n"
       "\"more\": expanded package is too large\n"
       "\"a:b\": unsafe archive path\n"},
      {"content, as the reader checks it",
       GameFiles()
           .Add(ZipFile{.name = "crc", .data = "data", .crc = 1234})
           .Add(ZipFile{.name = "longer", .data = "data", .declared_size = 3})
           .Add(ZipFile{.name = "shorter", .data = "data", .deflate = true, .declared_size = 5})
           .Add(ZipFile{.name = "bzip2", .data = "data", .method = 12})
           .Add(ZipFile{.name = "secret", .data = "data", .flags = 1}),
       "\"crc\": zip entry crc: checksum mismatch\n"
       "\"longer\": zip entry longer: data is longer than its declared size\n"
       "\"shorter\": zip entry shorter: data is shorter than its declared size\n"
       "\"bzip2\": zip entry bzip2: unsupported compression method 12\n"
       "\"secret\": zip entry secret: encrypted entries are not supported\n"},
      {"names that meet on Windows, where letter case does not count",
       GameFiles()
           .File("glenvarrow.EXE", "x")
           .Dir("d/")
           .File("D", "x")
           .File("f", "x")
           .File("F/x", "x")
           .Dir("f/")
           .Dir("d/")
           .File("d/x", "x"),
       "\"glenvarrow.EXE\": an earlier entry has the same name\n"
       "\"D\": an earlier entry has the same name\n"
       "\"F/x\": an earlier entry is a file where this entry needs a directory\n"
       "\"f/\": an earlier entry has the same name\n"},
      {"names Windows cannot hold",
       GameFiles()
           .File("\xc3\xa9t\xc3\xa9.txt", "x")
           .File("\xc3\x89T\xc3\x89.TXT", "x")
           .File("a\xff.txt", "x")
           .File(std::string(256, 'n'), "x")
           .File(std::string(255, 'n'), "x"),
       "\"\xc3\x89T\xc3\x89.TXT\": an earlier entry has the same name\n"
       "\"a\\xff.txt\": unsafe archive path\n"
       "\"" +
           std::string(256, 'n') + "\": unsafe archive path\n"},
      {"a game file refused for its content, and not also missing",
       ZipBuilder()
           .File("Glenvarrow.exe", "game")
           .Add(ZipFile{.name = "Glenvarrow.pck", .data = "pack", .crc = 1})
           .File("GlenvarrowUpdater.exe", "updater"),
       "\"Glenvarrow.pck\": zip entry Glenvarrow.pck: checksum mismatch\n"},
      {"game files missing, misspelt, refused or not files",
       ZipBuilder()
           .File("glenvarrow.exe", "wrong case")
           .Dir("Glenvarrow.pck/")
           .File("sub/GlenvarrowUpdater.exe", "not at the root")
           .File("Glenvarrow.exe.", "refused"),
       "\"Glenvarrow.exe.\": unsafe archive path\n"
       "\"Glenvarrow.pck\": missing from the package's root\n"
       "\"GlenvarrowUpdater.exe\": missing from the package's root\n"
       "\"Glenvarrow.exe\": missing from the package's root\n"},
      {"no entries", ZipBuilder(),
       "\"Glenvarrow.pck\": missing from the package's root\n"
       "\"GlenvarrowUpdater.exe\": missing from the package's root\n"
       "\"Glenvarrow.exe\": missing from the package's root\n"},
  };
  // Names are compared after letter case is folded, beyond ASCII as well: the upper-case form of
  // the accented name meets the lower-case one. A repeated directory passes, but a file and a
  // directory of one name clash. A name of 255 characters is accepted and one of 256 is refused. A
  // game file refused for its content is not also listed as missing, whereas one spelt with a
  // trailing dot is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileOrDie(dir.Sub("p.zip"), c.zip.Build());
    const ProgramRun run = Tool(dir, {"check-package", "p.zip"});
    // Many cases hold extra files that pass with a warning; the warnings have their own test
    // below.
    const std::string out = WithoutLines(run.out, "warning: ");
    if (c.out.empty()) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(out, "p.zip: players' updaters accept this package\n");
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(out, c.out);
      // The single refusals go to standard output and this summary to the error stream, so both
      // have to be read to get the full picture.
      EXPECT_EQ(run.err,
                "glenvarrow-release: p.zip: players' updaters would refuse this package\n");
    }
  }

  TempDir dir;
  // A file that is no archive has no entries to list, so the reader's error is the whole answer
  // and standard output stays empty.
  WriteFileOrDie(dir.Sub("p.zip"), "not a zip at all");
  const ProgramRun broken = Tool(dir, {"check-package", "p.zip"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, "glenvarrow-release: zip: not a valid zip file\n");
}

// Entries that pass but that install never installs are listed, one line each with the
// reason, by check-package, sign and pack, and refuse nothing.
TEST(CheckPackageTest, WarnsOfEveryEntryThatIsNeverInstalled) {
  TempDir dir;
  // "/a/../Glenvarrow.exe" loses its leading slash and resolves to "Glenvarrow.exe", so it repeats
  // the first game file. "bin/Glenvarrow.exe" has the right name in the wrong place and gets a
  // reason of its own.
  WriteFileOrDie(dir.Sub("p.zip"), GameFiles()
                                       .File("MyGame.dll", "x")
                                       .Dir("data/")
                                       .File("data/level2.dat", "x")
                                       .File("bin/Glenvarrow.exe", "x")
                                       .File("glenvarrow.pck", "x")
                                       .File("/a/../Glenvarrow.exe", "x")
                                       .File("x|y", "refused, so not listed again")
                                       .Build());
  const std::string reasons =
      "\"MyGame.dll\": never installed: install replaces only Glenvarrow.exe, Glenvarrow.pck and "
      "GlenvarrowUpdater.exe\n"
      "\"data/\": never installed: install replaces only Glenvarrow.exe, Glenvarrow.pck and "
      "GlenvarrowUpdater.exe\n"
      "\"data/level2.dat\": never installed: install replaces only Glenvarrow.exe, "
      "Glenvarrow.pck and GlenvarrowUpdater.exe\n"
      "\"bin/Glenvarrow.exe\": never installed: game files are installed from the package's "
      "root only\n";
  // The same name twice, once in other letter case: refused, so no warning of their own.
  const std::string refusals =
      "\"glenvarrow.pck\": an earlier entry has the same name\n"
      "\"/a/../Glenvarrow.exe\": an earlier entry has the same name\n"
      "\"x|y\": unsafe archive path\n";
  ProgramRun run = Tool(dir, {"check-package", "p.zip"});
  EXPECT_EQ(run.exit_code, 1);
  std::string warned;
  // Puts the prefix in front of each line. Each line must end in a newline: without one the search
  // gives npos, adding 1 wraps to 0, and the loop starts again from the beginning.
  for (size_t at = 0; at < reasons.size(); at = reasons.find('\n', at) + 1) {
    warned += "warning: " + reasons.substr(at, reasons.find('\n', at) + 1 - at);
  }
  // Refusals are printed before the warnings, although their entries are mixed in the package.
  EXPECT_EQ(run.out, refusals + warned);

  // Without the refused entries, every command passes and warns.
  WriteFileOrDie(dir.Sub("p.zip"), GameFiles()
                                       .File("MyGame.dll", "x")
                                       .Dir("data/")
                                       .File("data/level2.dat", "x")
                                       .File("bin/Glenvarrow.exe", "x")
                                       .Build());
  // Holds nothing but a game file in the wrong letter case, so all three game files count as
  // missing.
  WriteFileOrDie(dir.Sub("misspelt.zip"), ZipBuilder().File("glenvarrow.exe", "x").Build());
  run = Tool(dir, {"check-package", "p.zip"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, warned + "p.zip: players' updaters accept this package\n");
  run = Tool(dir, {"check-package", "misspelt.zip"});
  EXPECT_EQ(run.exit_code, 1);
  // The three "missing" lines start with a quote and "Glenvarrow", so this filter drops them. The
  // warning stays, because its line starts with "warning: ".
  EXPECT_EQ(WithoutLines(run.out, "\"Glenvarrow"),
            "warning: \"glenvarrow.exe\": never installed: the game file is spelt "
            "\"Glenvarrow.exe\"\n");

  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  // With sign the windows package is a local file as well, and it goes through the same checks.
  // The warnings do not stop the release from being signed.
  run =
      Tool(dir, {"sign", "--key", kTestKey, "--out", "release.json", "--id", "r", "--version", "1",
                 "--sequence", "1", "--package", "windows=https://packages.invalid/w.zip,p.zip",
                 "--package", "macos=https://packages.invalid/m.zip,mac.zip"});
  EXPECT_EQ(run.exit_code, 0);
  std::string warned_on_err;
  // The same line-by-line walk as above, now adding the program name that sign puts in front of
  // its warnings.
  for (size_t at = 0; at < warned.size(); at = warned.find('\n', at) + 1) {
    warned_on_err += "glenvarrow-release: " + warned.substr(at, warned.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(run.err, warned_on_err);

  WriteGameBuild(dir.Sub("build"));
  // The new file sorts before "data/..." and "zz/..." because upper case comes first in byte
  // order, so its warning is expected first.
  WriteFileOrDie(dir.Sub("build/MyGame.dll"), "x");
  run = Tool(dir, PackArgs("a.zip", "a.json"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err,
            "glenvarrow-release: warning: \"MyGame.dll\": never installed: install replaces only "
            "Glenvarrow.exe, Glenvarrow.pck and GlenvarrowUpdater.exe\n"
            "glenvarrow-release: warning: \"data/levels/\xc3\xa9t\xc3\xa9.dat\": never installed: "
            "install replaces only Glenvarrow.exe, Glenvarrow.pck and GlenvarrowUpdater.exe\n"
            "glenvarrow-release: warning: \"zz/empty\": never installed: install replaces only "
            "Glenvarrow.exe, Glenvarrow.pck and GlenvarrowUpdater.exe\n");
}

TEST(SignTest, RefusesAWindowsPackageThatUpdatersWouldRefuse) {
  TempDir dir;
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  WriteFileOrDie(dir.Sub("bad.zip"), GameFiles().File("x|y", "z").Build());
  WriteFileOrDie(dir.Sub("good.zip"), GameFiles().Build());
  WriteFileOrDie(dir.Sub("broken.zip"), "not a zip at all");
  // The two refusals differ in form: refused entries are listed on lines of their own below the
  // heading, while a file that cannot be read as a zip has its reason on the same line.
  const struct {
    const char* package;
    int exit_code;
    std::string err;
  } cases[] = {
      {"bad.zip", 1,
       "glenvarrow-release: players' updaters would refuse the windows package bad.zip:\n"
       "\"x|y\": unsafe archive path\n"},
      {"broken.zip", 1,
       "glenvarrow-release: players' updaters would refuse the windows package broken.zip: "
       "zip: not a valid zip file\n"},
      {"good.zip", 0, ""},
  };
  // The good package has to come last. The cases share one directory, and the release.json it
  // leaves behind would make the check for a missing file fail in a refused case after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    const ProgramRun run =
        Tool(dir, {"sign", "--key", kTestKey, "--out", "release.json", "--id", "r", "--version",
                   "1", "--sequence", "1", "--package",
                   std::string("windows=https://packages.invalid/w.zip,") + c.package, "--package",
                   "macos=https://packages.invalid/m.zip,mac.zip"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
    // The signed file must exist exactly when the exit code is 0, so a refusal cannot leave a
    // usable release behind.
    EXPECT_EQ(fs::exists(dir.Sub("release.json")), c.exit_code == 0);
  }
}

}  // namespace
}  // namespace glv::release
