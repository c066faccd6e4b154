// extract() against real temporary directories: name rules, entry kinds and modes, the size
// limit, content checks and what is left on disk after each failure.
#include "install/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <vector>

#include "install/archive_names.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace glv::install {
namespace {

using glv::testing::kHostMsDos;
using glv::testing::kHostNtfs;
using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::UnixAttributes;
using glv::testing::WriteFileOrDie;
using glv::testing::ZipBuilder;
using glv::testing::ZipFile;

// Builds small archives with ZipBuilder, extracts them into a temporary directory and compares
// both the error text and a listing of what is left on disk. In the fixture, Run writes and
// extracts one archive, Tree turns the destination into text, and RunCases pairs the two for a
// table of rows, clearing the stage between them. Tests that need a prepared destination, a
// damaged archive or another file system call the lower steps themselves. The ArchiveNamesTest
// tables check the name functions directly, without touching the disk.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// What lies under `root`, one sorted line per path: "dir/ 755", "file 644 content".
std::string Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return "<none>";
  // Sorted by key, since directory iteration has no set order. A directory's key ends in a slash,
  // so "a/" comes just before "a/b".
  std::map<std::string, std::string> lines;
  // The error_code forms end the walk on a failure instead of throwing, and the listing then holds
  // what was seen up to there.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    std::string path = it->path().string();
    std::string rel = path.substr(root.size() + 1);
    // lstat does not follow links, so a link is listed as special and not as the file it points
    // to.
    if (::lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    // The mask 07777 keeps the setuid, setgid and sticky bits beside the permissions, so one that
    // survived extraction would show as a fourth digit, as in 4755.
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      lines[rel + "/"] = rel + "/ " + mode;
    } else if (S_ISREG(st.st_mode)) {
      // The space before the content stays even for an empty file, which is why some rows want "f
      // 644 " with nothing after it.
      lines[rel] = rel + " " + mode + " " + ReadFileOrMissing(path);
    } else {
      lines[rel] = rel + " special";
    }
  }
  std::string out;
  for (const auto& [key, line] : lines) out += line + "\n";
  return out;
}

struct Case {
  const char* name;
  ZipBuilder zip;
  // Empty when extraction must succeed.
  std::string error;
  std::string tree;  // what dest() holds afterwards
};

class ExtractTest : public ::testing::Test {
 protected:
  // Modes are compared as created, so the mask must be the usual one whatever the caller's.
  void SetUp() override { old_mask_ = ::umask(022); }
  // The mask belongs to the whole process, so it is put back for the tests that run after this
  // one.
  void TearDown() override { ::umask(old_mask_); }

  // Writes `zip` as an archive and extracts it into `dest()`; returns the error or "".
  std::string Run(const ZipBuilder& zip) { return RunBytes(zip.Build()); }
  // Takes raw bytes so that a test can damage an archive or pass something that is no archive. It
  // leaves the destination as it finds it, so whatever a test planted there is still present when
  // extraction starts.
  std::string RunBytes(const std::string& bytes) {
    WriteFileOrDie(archive(), bytes);
    Status s = extract(platform::RealFileSystem(), archive(), dest());
    return s.ok() ? "" : s.error().message();
  }
  // Runs each case into a fresh destination.
  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::error_code ec;
      // Removes the parent of dest() too, so extraction has to create both levels. The archive
      // lies outside "stage" and is overwritten by the next Run.
      std::filesystem::remove_all(tmp_.Sub("stage"), ec);
      EXPECT_EQ(Run(c.zip), c.error);
      EXPECT_EQ(Tree(dest()), c.tree);
    }
  }
  std::string archive() const { return tmp_.Sub("package.zip"); }
  std::string dest() const { return tmp_.Sub("stage/new"); }

  TempDir tmp_;
  mode_t old_mask_ = 0;
};

// `mode` is a full Unix mode with its file type bits: 0100644 is a regular file, 040755 a
// directory, 0120777 a symbolic link.
ZipFile Unix(std::string name, uint32_t mode, std::string data = "") {
  return ZipFile{
      .name = std::move(name), .data = std::move(data), .external = UnixAttributes(mode)};
}

TEST_F(ExtractTest, JudgesNamesByWindowsRules) {
  const std::string unsafe(kUnsafeArchivePath);
  // A parent element is refused once it climbs above the start: "a/../../x" goes down one and up
  // two. In a rooted name the surplus is dropped, so "/../x" lands as "x" in the destination. The
  // "docs/nul.txt" row leaves no "docs" behind, so the whole name is judged before its directories
  // are made.
  std::vector<Case> cases = {
      {"parent", ZipBuilder().File("../x", "1"), unsafe, "<none>"},
      {"parent after a name", ZipBuilder().File("a/../../x", "1"), unsafe, "<none>"},
      {"parent with backslashes", ZipBuilder().File("a\\..\\..\\x", "1"), unsafe, "<none>"},
      {"parent mixed separators", ZipBuilder().File("a/..\\../x", "1"), unsafe, "<none>"},
      {"dot dot", ZipBuilder().File("..", "1"), unsafe, "<none>"},
      {"dot dot slash", ZipBuilder().Dir("../"), unsafe, "<none>"},
      {"dot slash", ZipBuilder().Dir("./"), unsafe, "<none>"},
      {"empty", ZipBuilder().File("", "1"), unsafe, "<none>"},
      {"name and its parent", ZipBuilder().File("a/..", "1"), unsafe, "<none>"},
      {"unc", ZipBuilder().File("//host/share/x", "1"), unsafe, "<none>"},
      {"unc backslashes", ZipBuilder().File("\\\\host\\share\\x", "1"), unsafe, "<none>"},
      {"three slashes", ZipBuilder().File("///x", "1"), unsafe, "<none>"},
      {"device path", ZipBuilder().File("\\\\.\\C:\\x", "1"), unsafe, "<none>"},
      {"drive absolute", ZipBuilder().File("C:/x", "1"), unsafe, "<none>"},
      {"drive absolute backslash", ZipBuilder().File("c:\\x", "1"), unsafe, "<none>"},
      {"drive relative", ZipBuilder().File("C:x", "1"), unsafe, "<none>"},
      {"colon in a name", ZipBuilder().File("x:y", "1"), unsafe, "<none>"},
      {"stream name", ZipBuilder().File("Glenvarrow.exe::$DATA", "1"), unsafe, "<none>"},
      {"rooted slash", ZipBuilder().File("/Glenvarrow.exe", "game"), "",
       "Glenvarrow.exe 644 game\n"},
      {"rooted backslash", ZipBuilder().File("\\Glenvarrow.exe", "game"), "",
       "Glenvarrow.exe 644 game\n"},
      {"rooted parent dropped", ZipBuilder().File("/../x", "1"), "", "x 644 1\n"},
      {"parent inside", ZipBuilder().File("a/../x", "1"), "", "x 644 1\n"},
      {"dot dot prefix is a name", ZipBuilder().File("..x", "1").File("x..y", "2"), "",
       "..x 644 1\nx..y 644 2\n"},
      {"device name", ZipBuilder().File("ok", "1").File("docs/nul.txt", "2"), unsafe, "ok 644 1\n"},
      {"trailing dot", ZipBuilder().Dir("bin./"), unsafe, "<none>"},
      {"backslash makes directories", ZipBuilder().File("a\\b", "1"), "", "a/ 755\na/b 644 1\n"},
      {"repeated and dot elements", ZipBuilder().File("a//./b/", "").File(".//a/b/c", "1"), "",
       "a/ 755\na/b/ 755\na/b/c 644 1\n"},
      {"earlier entries stay", ZipBuilder().File("ok", "1").File("../x", "2"), unsafe,
       "ok 644 1\n"},
  };
  RunCases(cases);
}

TEST_F(ExtractTest, RefusesLinksAndSpecialEntriesAndSetsModes) {
  const std::string symlink(kArchiveSymlink);
  const std::string special(kUnsupportedArchiveEntry);
  // The type bits win over a trailing slash, so "l/" is still a link, and a bad name is reported
  // ahead of a bad kind. Stored 0444 must become 644, 0000 must become 600, and 04777 must become
  // 755 without its setuid bit. The MS-DOS value 0x11 includes the directory bit 0x10, so "d" is a
  // directory without a slash. For host 7 the attributes do not count: the slash alone makes a
  // directory, and the file gets 600.
  std::vector<Case> cases = {
      {"symlink", ZipBuilder().Add(Unix("l", 0120777, "/etc/passwd")), symlink, "<none>"},
      {"symlink with slash", ZipBuilder().Add(Unix("l/", 0120777)), symlink, "<none>"},
      {"pipe", ZipBuilder().Add(Unix("p", 010644)), special, "<none>"},
      {"pipe with slash", ZipBuilder().Add(Unix("p/", 010644)), special, "<none>"},
      {"char device", ZipBuilder().Add(Unix("c", 020644)), special, "<none>"},
      {"block device", ZipBuilder().Add(Unix("b", 060644)), special, "<none>"},
      {"socket", ZipBuilder().Add(Unix("s", 0140644)), special, "<none>"},
      {"unsafe name before symlink", ZipBuilder().Add(Unix("../l", 0120777)),
       std::string(kUnsafeArchivePath), "<none>"},
      {"unix modes",
       ZipBuilder()
           .Add(Unix("ro", 0100444, "r"))
           .Add(Unix("exe", 0100755, "x"))
           .Add(Unix("none", 0100000, "n"))
           .Add(Unix("setuid", 0104777, "s"))
           .Add(Unix("private/", 040700)),
       "", "exe 755 x\nnone 600 n\nprivate/ 755\nro 644 r\nsetuid 755 s\n"},
      {"ms-dos attributes",
       ZipBuilder()
           .Add(ZipFile{.name = "ro", .data = "r", .host = kHostMsDos, .external = 0x21})
           .Add(ZipFile{.name = "rw", .data = "w", .host = kHostNtfs, .external = 0x20})
           .Add(ZipFile{.name = "d", .host = kHostMsDos, .external = 0x11}),
       "", "d/ 755\nro 644 r\nrw 644 w\n"},
      {"other host",
       ZipBuilder()
           .Add(ZipFile{.name = "f", .data = "1", .host = 7, .external = 0xffffffff})
           .Add(ZipFile{.name = "d/", .host = 7}),
       "", "d/ 755\nf 600 1\n"},
  };
  RunCases(cases);
}

TEST_F(ExtractTest, LimitsTheDeclaredTotalExactly) {
  const std::string too_large(kPackageTooLarge);
  // Directory entries count with their declared size and are never read, which lets the
  // sums reach the limit without writing gigabytes.
  auto dir = [](std::string name, uint64_t size) {
    // Sizes above 32 bits do not fit the plain zip fields, so these entries carry the 64-bit ones.
    return ZipFile{.name = std::move(name),
                   .external = UnixAttributes(040755),
                   .declared_size = size,
                   .zip64 = true};
  };
  // With a limit of 2^32, the first row adds (2^32 - 3) + 1 + 2 and meets it exactly; a third byte
  // in "c" goes over, and "c" must not be created. In the wrapping row 1 + (2^64 - 1) is 0 in 64
  // bits, so comparing the sum alone would let it pass. The last row is over the limit as well,
  // but the entry's kind must be reported first.
  std::vector<Case> cases = {
      {"exactly 4 GiB", ZipBuilder().Add(dir("a/", k4GiB - 3)).Add(dir("b/", 1)).File("c", "xy"),
       "", "a/ 755\nb/ 755\nc 644 xy\n"},
      {"one byte more", ZipBuilder().Add(dir("a/", k4GiB - 3)).Add(dir("b/", 1)).File("c", "xyz"),
       too_large, "a/ 755\nb/ 755\n"},
      {"one entry over", ZipBuilder().Add(dir("a/", k4GiB + 1)), too_large, "<none>"},
      {"sum wraps around", ZipBuilder().File("f", "1").Add(dir("a/", ~uint64_t{0})), too_large,
       "f 644 1\n"},
      {"special entry before size",
       ZipBuilder()
           .Add(dir("a/", k4GiB))
           .Add(ZipFile{.name = "p", .external = UnixAttributes(010644), .declared_size = 1}),
       std::string(kUnsupportedArchiveEntry), "a/ 755\n"},
  };
  RunCases(cases);
}

TEST_F(ExtractTest, ReturnsStreamAndFileSystemErrors) {
  const std::string text = "some content that deflates a little, a little, a little";
  // Open and mkdir errors contain the full path, so the expected texts are built from the
  // destination.
  const std::string d = dest();
  // A failed entry is not removed: the file is created before its data is read. Data longer than
  // declared leaves it empty here, while short data or a wrong checksum leaves the full text. An
  // unsupported method is refused earlier, after the parent "d" exists but before "f" does.
  // Repeating a directory is fine, but a second file of the same name must fail and leave the
  // first one's content.
  std::vector<Case> cases = {
      {"stored longer", ZipBuilder().Add(ZipFile{.name = "f", .data = text, .declared_size = 4}),
       "zip entry f: data is longer than its declared size", "f 644 \n"},
      {"deflated longer",
       ZipBuilder().Add(ZipFile{.name = "f", .data = text, .deflate = true, .declared_size = 4}),
       "zip entry f: data is longer than its declared size", "f 644 \n"},
      {"deflated shorter",
       ZipBuilder().Add(
           ZipFile{.name = "f", .data = text, .deflate = true, .declared_size = text.size() + 1}),
       "zip entry f: data is shorter than its declared size", "f 644 " + text + "\n"},
      {"wrong crc", ZipBuilder().File("ok", "1").Add(ZipFile{.name = "f", .data = text, .crc = 1}),
       "zip entry f: checksum mismatch", "f 644 " + text + "\nok 644 1\n"},
      {"data descriptor", ZipBuilder().Add(ZipFile{.name = "f", .data = text, .flags = 0x0008}), "",
       "f 644 " + text + "\n"},
      {"method refused before the file is made",
       ZipBuilder().Add(ZipFile{.name = "d/f", .data = text, .method = 99}),
       "zip entry d/f: unsupported compression method 99", "d/ 755\n"},
      {"duplicate file", ZipBuilder().File("a", "1").File("a", "2"),
       "open " + d + "/a: file exists", "a 644 1\n"},
      {"file then directory", ZipBuilder().File("a", "1").Dir("a/"),
       "mkdir " + d + "/a: not a directory", "a 644 1\n"},
      {"file then child", ZipBuilder().File("a", "1").File("a/b", "2"),
       "mkdir " + d + "/a: not a directory", "a 644 1\n"},
      {"directory then file", ZipBuilder().Dir("a/").File("a", "1"),
       "open " + d + "/a: file exists", "a/ 755\n"},
      {"directory twice", ZipBuilder().Dir("a/").Dir("a/").File("a/b", "1"), "",
       "a/ 755\na/b 644 1\n"},
      {"empty archive", ZipBuilder(), "", "<none>"},
  };
  RunCases(cases);
}

// Extraction leaves flushing to its caller, which flushes only the files it relies on.
TEST_F(ExtractTest, FlushesNothing) {
  WriteFileOrDie(archive(), ZipBuilder().File("a", "1").File("d/b", "2").Build());
  glv::testing::FaultyFileSystem fs(platform::RealFileSystem());
  Status s = extract(fs, archive(), dest());
  ASSERT_TRUE(s.ok()) << s.error().message();
  // The wrapper passes work on to the real file system, so the tree compared next shows that files
  // were written and the empty list does not come from an extraction that did nothing.
  EXPECT_EQ(fs.durable_steps, std::vector<std::string>{});
  EXPECT_EQ(Tree(dest()), "a 644 1\nd/ 755\nd/b 644 2\n");
}

TEST_F(ExtractTest, ReportsArchivesThatCannotBeRead) {
  EXPECT_EQ(extract(platform::RealFileSystem(), tmp_.Sub("missing.zip"), dest()).error().message(),
            "open " + tmp_.Sub("missing.zip") + ": no such file or directory");
  EXPECT_EQ(RunBytes("not a zip file"), "zip: not a valid zip file");
  std::string cut = ZipBuilder().File("a", "1").File("b", "2").Build();
  // The end record without a comment is 22 bytes, so starting 30 from the end removes the 8 bytes
  // just before it. The record still gives the old directory size and offset, which no longer fit
  // the file.
  cut.erase(cut.size() - 30, 8);  // inside the central directory, with a valid end record
  EXPECT_EQ(RunBytes(cut), "zip: central directory is outside the file");
  // None of the three failures may get as far as creating the destination.
  EXPECT_EQ(Tree(dest()), "<none>");
}

TEST_F(ExtractTest, NeverWritesThroughAnExistingLink) {
  // A link planted where an entry goes is neither followed nor replaced.
  ASSERT_EQ(::mkdir(tmp_.Sub("stage").c_str(), 0755), 0);
  // Made by hand because the link has to be in place before extraction. RunCases would not do
  // here, as it deletes the stage and the link with it.
  ASSERT_EQ(::mkdir(dest().c_str(), 0755), 0);
  WriteFileOrDie(tmp_.Sub("outside"), "untouched");
  std::filesystem::create_symlink(tmp_.Sub("outside"), dest() + "/f");
  EXPECT_EQ(Run(ZipBuilder().File("f", "evil")), "open " + dest() + "/f: file exists");
  EXPECT_EQ(ReadFileOrMissing(tmp_.Sub("outside")), "untouched");
}

TEST_F(ExtractTest, StreamsLargeEntries) {
  // The odd size, 5242897 bytes, is no multiple of an even buffer size, so the last piece read
  // through such a buffer is a partial one.
  std::string big(5 * 1024 * 1024 + 17, '\0');
  // Takes bits 13 to 20 of the product, so byte 0 is 0 and byte 1 is 187. The pattern repeats
  // after 2 MiB, and a block lost or misplaced by less than that changes the result. It is the
  // same in each run.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  EXPECT_EQ(Run(ZipBuilder()
                    .Add(ZipFile{.name = "big.pck", .data = big, .deflate = true})
                    .Add(ZipFile{.name = "big.raw", .data = big})),
            "");
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(ReadFileOrMissing(dest() + "/big.pck") == big);
  EXPECT_TRUE(ReadFileOrMissing(dest() + "/big.raw") == big);
}

// Names that Windows cannot create as written, or that open a device there, are refused on
// every platform so that a package behaves the same wherever it is tried.
TEST(ArchiveNamesTest, RefusesNamesWindowsCannotCreate) {
  // Device names are matched without regard to case on the part before the first dot, in whichever
  // element they occur: "docs/Aux.tar.gz" fails for "Aux". The match is on the whole part, so
  // "CONSOLE" and "xcon" pass, and COM counts with one digit from 1 to 9, so "COM0" and "COM10"
  // pass too.
  const struct {
    // A view, not a C string, because one name contains a zero byte and needs its length of 8
    // given.
    std::string_view stored;
    bool safe;
  } cases[] = {
      {"CON", false},
      {"con", false},
      {"nul.txt", false},
      {"docs/Aux.tar.gz", false},
      {"PRN/x", false},
      {"com1", false},
      {"COM9.log", false},
      {"lpt1", false},
      {"LpT9.txt", false},
      {"com\xc2\xb9", false},  // superscript one: a device too
      {"CON .txt", false},     // spaces before the extension are dropped by Windows
      {"a/b.", false},
      {"a./b", false},
      {"b ", false},
      {"dir /b", false},
      {"...", false},
      {"tab\there", false},
      {"nl\n", false},
      {std::string_view("nul\0byte", 8), false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"ok", true},
      {"CONSOLE", true},
      {"con-fig.txt", true},
      {"COM10", true},
      {"COM0", true},
      {"LPT", true},
      {"xcon", true},
      {" lead", true},
      {".hidden", true},
      {"a/./b", true},
      {"a./../b", true},  // the element that would fail is never created
      {"caf\xc3\xa9 \xe2\x80\x94 notes.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    const std::string slash = SlashName(c.stored);
    // IsSafeName takes the name both before and after cleaning, so the pair must come from the
    // same stored name.
    EXPECT_EQ(IsSafeName(slash, CleanName(slash)), c.safe);
  }
}

}  // namespace
}  // namespace glv::install

namespace glv::install {
namespace {

TEST(ArchiveNamesTest, CleansByWindowsRules) {
  // Cleaned names use backslashes. In "/a/../../b" the first parent cancels "a" and the second
  // stops at the root, giving "\b". "C:/a/../../x" stops at the drive root in the same way, but
  // "C:a/../../x" has no root, so one parent element remains. A host and share act as a root that
  // ".." cannot remove. Cleaning still gives a result for names that are then refused, so the two
  // are checked separately.
  const struct {
    const char* stored;
    const char* clean;
    bool safe;
  } cases[] = {
      {"a/b\\c", "a\\b\\c", true},
      {"a//b/./c/", "a\\b\\c", true},
      {"/a/../../b", "\\b", true},
      {"a/../..", "..", false},
      {"../a", "..\\a", false},
      {"..a/b", "..a\\b", true},
      {"", ".", false},
      {"./", ".", false},
      {"//host/share/../x", "\\\\host\\share\\x", false},
      {"\\\\host\\share", "\\\\host\\share", false},
      {"C:/a/../../x", "C:\\x", false},
      {"C:a/../../x", "C:..\\x", false},
      {"C:", "C:.", false},
      {"a:b", "a:b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string slash = SlashName(c.stored);
    EXPECT_EQ(CleanName(slash), c.clean);
    EXPECT_EQ(IsSafeName(slash, CleanName(slash)), c.safe);
  }
}

}  // namespace
}  // namespace glv::install
