// The built glenvarrow-release's check-package and sign on packages the updater takes or
// refuses, the same on Linux and on Windows: a package that the tool lets through must be one
// that players' updaters take, and one they refuse must never be signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publisher/glenvarrow_release_fixture.h"
#include "support/zip_builder.h"

namespace glv::publisher {
namespace {

namespace fs = std::filesystem;
using glv::testing::ProgramRun;
using glv::testing::TempDir;
using glv::testing::UnixAttributes;
using glv::testing::WriteFileOrDie;
using glv::testing::ZipBuilder;
using glv::testing::ZipFile;

constexpr uint64_t k4GiB = uint64_t{1} << 32;
const uint64_t kUpdaterSize = testing::FakeUpdater(testing::TestPublicKey()).size();

// Three game files that pass, for packages whose other entries are under test.
ZipBuilder GameFiles() {
  ZipBuilder zip;
  zip.File("Glenvarrow.exe", "game").File("Glenvarrow.pck", "pack");
  zip.Add(ZipFile{.name = "GlenvarrowUpdater.exe",
                  .data = testing::FakeUpdater(testing::TestPublicKey()),
                  .deflate = true});
  return zip;
}

TEST(CheckPackageTest, ListsEveryEntryTheUpdaterWouldRefuseWithItsMessage) {
  struct Case {
    const char* name;
    ZipBuilder zip;
    std::string out;  // empty: the package passes
  };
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
                        .declared_size = k4GiB - 4 - 4 - kUpdaterSize - 1})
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
           .File("GlenvarrowUpdater.exe", testing::FakeUpdater(testing::TestPublicKey())),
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileOrDie(dir.Sub("p.zip"), c.zip.Build());
    const ProgramRun run = Tool(dir, {"check-package", "p.zip"});
    const std::string out = WithoutLines(run.out, "warning: ");
    if (c.out.empty()) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(out, "p.zip: players' updaters accept this package\n");
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(out, c.out);
      EXPECT_EQ(run.err,
                "glenvarrow-release: p.zip: players' updaters would refuse this package\n");
    }
  }

  TempDir dir;
  WriteFileOrDie(dir.Sub("p.zip"), "not a zip at all");
  const ProgramRun broken = Tool(dir, {"check-package", "p.zip"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, "glenvarrow-release: zip: not a valid zip file\n");
}

// Entries that pass but that install never installs are listed, one line each with the
// reason, by check-package, sign and pack, and refuse nothing.
TEST(CheckPackageTest, WarnsOfEveryEntryThatIsNeverInstalled) {
  // One list of expected reasons serves two commands: it is turned into check-package's form with
  // "warning: " in front, then into sign's with the program's name before that. pack is compared
  // with lines of its own, since it packs a build directory with other files.
  TempDir dir;
  // "/a/../Glenvarrow.exe" counts as "Glenvarrow.exe" when names are compared, so it collides with
  // the first entry instead of passing as a file outside the root.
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
  // Takes one line at a time, newline included, and moves to the character after it. For "a\nb\n",
  // `at` is 0, then 2, then 4, which equals the size and ends the loop. The text must end in a
  // newline: without one, find returns npos, adding 1 wraps to 0, and the loop starts over without
  // end.
  for (size_t at = 0; at < reasons.size(); at = reasons.find('\n', at) + 1) {
    warned += "warning: " + reasons.substr(at, reasons.find('\n', at) + 1 - at);
  }
  // Refusals come first and warnings after, whatever the archive order: "MyGame.dll" stands before
  // "glenvarrow.pck" in the package but is reported after it.
  EXPECT_EQ(run.out, refusals + warned);

  // Without the refused entries, every command passes and warns.
  WriteFileOrDie(dir.Sub("p.zip"), GameFiles()
                                       .File("MyGame.dll", "x")
                                       .Dir("data/")
                                       .File("data/level2.dat", "x")
                                       .File("bin/Glenvarrow.exe", "x")
                                       .Build());
  // The only entry differs from a game file by letter case alone, so all three names are missing
  // and the run fails, yet the warning can still give the right spelling.
  WriteFileOrDie(dir.Sub("misspelt.zip"), ZipBuilder().File("glenvarrow.exe", "x").Build());
  run = Tool(dir, {"check-package", "p.zip"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, warned + "p.zip: players' updaters accept this package\n");
  run = Tool(dir, {"check-package", "misspelt.zip"});
  EXPECT_EQ(run.exit_code, 1);
  // Drops the three lines on missing files. The filter has to match at the start of a line,
  // because the warning that is kept also contains "Glenvarrow.exe" in quotes.
  EXPECT_EQ(WithoutLines(run.out, "\"Glenvarrow"),
            "warning: \"glenvarrow.exe\": never installed: the game file is spelt "
            "\"Glenvarrow.exe\"\n");

  // Plain text in place of a zip: sign still exits 0 and reports nothing about it, because the
  // package check applies to the windows package and not to the macos one.
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  run =
      Tool(dir, {"sign", "--key", kTestKey, "--out", "release.json", "--id", "r", "--version", "1",
                 "--sequence", "1", "--package", "windows=https://packages.invalid/w.zip,p.zip",
                 "--package", "macos=https://packages.invalid/m.zip,mac.zip"});
  EXPECT_EQ(run.exit_code, 0);
  // sign warns on the error stream, with the program's name before each warning. The loop below
  // again needs its text to end in a newline.
  std::string warned_on_err;
  for (size_t at = 0; at < warned.size(); at = warned.find('\n', at) + 1) {
    warned_on_err += "glenvarrow-release: " + warned.substr(at, warned.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(run.err, warned_on_err);

  // Only MyGame.dll is added here; the other two names in the warnings come from the tree that
  // WriteGameBuild makes. The lines are expected in byte order of the names, which puts the
  // capital "M" before "d". The directory "data/levels" gets no line of its own, unlike the
  // "data/" entry above.
  WriteGameBuild(dir.Sub("build"));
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

// Exit code, message and the presence of release.json are checked together, since a refusal that
// still left a signed release behind would let it be published.
TEST(SignTest, RefusesAWindowsPackageThatUpdatersWouldRefuse) {
  TempDir dir;
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  WriteFileOrDie(dir.Sub("bad.zip"), GameFiles().File("x|y", "z").Build());
  WriteFileOrDie(dir.Sub("good.zip"), GameFiles().Build());
  WriteFileOrDie(dir.Sub("broken.zip"), "not a zip at all");
  // good.zip has to stay last. The cases share one directory, and the release.json that it writes
  // would still be there for a refused case placed after it, failing the check that the file is
  // absent.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    // Only the windows package changes from case to case, so a different outcome comes from that
    // file and not from the macos one.
    const ProgramRun run =
        Tool(dir, {"sign", "--key", kTestKey, "--out", "release.json", "--id", "r", "--version",
                   "1", "--sequence", "1", "--package",
                   std::string("windows=https://packages.invalid/w.zip,") + c.package, "--package",
                   "macos=https://packages.invalid/m.zip,mac.zip"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    // For a zip that opens, the heading ends its line and the refused entries follow without the
    // program's name. For one that doesn't, the zip error finishes the heading's own line.
    EXPECT_EQ(run.err, c.err);
    // Works in both directions: a success must write the file, and a refusal must leave none.
    EXPECT_EQ(fs::exists(dir.Sub("release.json")), c.exit_code == 0);
  }
}

}  // namespace
}  // namespace glv::publisher
