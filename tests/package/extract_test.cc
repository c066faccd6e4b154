// extract() against real temporary directories: name rules, entry kinds, the size limit,
// content checks and what is left on disk after each failure; and the rules it shares with
// the package check (EntryRules, the archive names). Runs on every platform, under Wine too.
#include "package/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/archive_names.h"
#include "package/extract_fixture.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace glv::package {
namespace {

using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::UnixAttributes;
using glv::testing::WriteFileOrDie;
using glv::testing::ZipBuilder;
using glv::testing::ZipFile;

using Case = ExtractCase;

// The largest declared total that a package may have: a sum equal to it passes and one byte more
// is refused. The shift is done in 64 bits because shifting a 32-bit one by 32 is undefined.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// An entry whose kind is stated by its Unix mode: `mode` needs the file type bits as well as the
// permissions, so 0120777 is a link (0120000) with permissions 0777. With only the permissions,
// the refusal of special kinds would not be reached.
ZipFile Unix(std::string name, uint32_t mode, std::string data = "") {
  return ZipFile{
      .name = std::move(name), .data = std::move(data), .external = UnixAttributes(mode)};
}

// `unit` repeated `n` times.
std::string Times(std::string_view unit, size_t n) {
  // `n` counts units and not bytes: ten times the two-byte "\xc3\xa9" is 20 bytes but 10 UTF-16
  // units, which is what the length limits below are written in.
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(ExtractTest, JudgesNamesByWindowsRules) {
  const std::string unsafe(kUnsafeArchivePath);
  // Names are judged after cleaning. "a/../../x" still climbs out, as "..\x", and is refused;
  // "a/../x" becomes "x" and passes. From a root there is nothing to climb to, so "/../x" loses
  // its parent element and lands in the destination as "x". An entry with a trailing slash, such
  // as "a//./b/", makes a directory even when it is added as a file.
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
      {"rooted slash", ZipBuilder().File("/Glenvarrow.exe", "game"), "", "Glenvarrow.exe game\n"},
      {"rooted backslash", ZipBuilder().File("\\Glenvarrow.exe", "game"), "",
       "Glenvarrow.exe game\n"},
      {"rooted parent dropped", ZipBuilder().File("/../x", "1"), "", "x 1\n"},
      {"parent inside", ZipBuilder().File("a/../x", "1"), "", "x 1\n"},
      {"dot dot prefix is a name", ZipBuilder().File("..x", "1").File("x..y", "2"), "",
       "..x 1\nx..y 2\n"},
      {"device name", ZipBuilder().File("ok", "1").File("docs/nul.txt", "2"), unsafe, "ok 1\n"},
      {"trailing dot", ZipBuilder().Dir("bin./"), unsafe, "<none>"},
      {"backslash makes directories", ZipBuilder().File("a\\b", "1"), "", "a/\na/b 1\n"},
      {"repeated and dot elements", ZipBuilder().File("a//./b/", "").File(".//a/b/c", "1"), "",
       "a/\na/b/\na/b/c 1\n"},
      {"earlier entries stay", ZipBuilder().File("ok", "1").File("../x", "2"), unsafe, "ok 1\n"},
  };
  RunCases(cases);
}

// Names that Windows cannot hold as written, or that it takes for an earlier entry's, are
// refused the same way on every platform, before anything is made for them.
TEST_F(ExtractTest, RefusesNamesWindowsCannotHold) {
  const std::string unsafe(kUnsafeArchivePath);
  // A name that Windows cannot hold and a name that meets an earlier one are different refusals,
  // so a case must expect the right message and not just a failure.
  const std::string same(kSameName);
  // The names are UTF-8 bytes, compared by simple case folding: both sigmas fold to the small
  // sigma, and the kelvin sign folds to k. The sharp s becomes "ss" only under full folding, so
  // those two names stay apart; their literal is split because the "e" would otherwise be read as
  // another hex digit. In the deep path each element is one letter, so only the whole length,
  // 64,001 characters, can be what is refused.
  std::vector<Case> cases = {
      {"letters beyond ASCII in other case",
       ZipBuilder().File("\xc3\xa9.txt", "1").File("\xc3\x89.txt", "2"), same, "\xc3\xa9.txt 1\n"},
      {"final sigma and capital sigma", ZipBuilder().File("\xcf\x82", "1").File("\xce\xa3", "2"),
       same, "\xcf\x82 1\n"},
      {"kelvin sign and k", ZipBuilder().File("k", "1").File("\xe2\x84\xaa", "2"), same, "k 1\n"},
      {"a directory made as a parent, then a file",
       ZipBuilder().File("\xc3\x84/x", "1").File("\xc3\xa4", "2"), same,
       "\xc3\x84/\n\xc3\x84/x 1\n"},
      {"a file in the way, in other case",
       ZipBuilder().File("\xc3\xa9", "1").File("\xc3\x89/x", "2"), std::string(kFileInTheWay),
       "\xc3\xa9 1\n"},
      {"full folding is not simple folding",
       ZipBuilder()
           .File("stra\xc3\x9f"
                 "e",
                 "1")
           .File("STRASSE", "2"),
       "",
       "STRASSE 2\nstra\xc3\x9f"
       "e 1\n"},
      {"dotted capital I is not i", ZipBuilder().File("i", "1").File("\xc4\xb0", "2"), "",
       "i 1\n\xc4\xb0 2\n"},
      {"not UTF-8", ZipBuilder().File("ok", "1").File("a\xff.txt", "2"), unsafe, "ok 1\n"},
      {"encoded surrogate", ZipBuilder().File("\xed\xa0\x80", "1"), unsafe, "<none>"},
      {"overlong dots", ZipBuilder().File("\xc0\xae\xc0\xae/x", "1"), unsafe, "<none>"},
      {"element of 255 units", ZipBuilder().File("d/" + std::string(255, 'n'), "1"), "",
       "d/\nd/" + std::string(255, 'n') + " 1\n"},
      {"element of 256 units", ZipBuilder().File("d/" + std::string(256, 'n'), "1"), unsafe,
       "<none>"},
      {"a path deeper than Windows reaches",
       ZipBuilder().File("ok", "1").File(Times("a/", 32000) + "f", "2"), unsafe, "ok 1\n"},
  };
  RunCases(cases);
}

// The rules on their own, entry after entry, with a small room for names.
TEST(EntryRulesTest, JudgesPathLengthsAndNamesThatMeetInOrder) {
  const std::string unsafe(kUnsafeArchivePath);
  const std::string same(kSameName);
  const std::string in_the_way(kFileInTheWay);
  const std::string too_large(kPackageTooLarge);
  // The size keeps its default here, so these entries are judged on their names alone.
  auto file = [](std::string name) { return ZipEntry{.name = std::move(name)}; };
  auto dir = [](std::string name, uint64_t size = 0) {
    return ZipEntry{.name = std::move(name), .size = size, .kind = EntryKind::kDirectory};
  };
  const std::string smiley = "\xf0\x9f\x98\x80";  // two UTF-16 units
  // `room` is in UTF-16 units of the cleaned name, without a leading or trailing separator.
  // "a/./b/../cdefghij" cleans to "a\cdefghij", 1 + 1 + 8 = 10 units, and fits in ten;
  // "abcde/fghij/" counts 5 + 1 + 5 = 11 and does not. In the last case the refused "big/" leaves
  // neither its name nor its size behind, so "BIG" passes after it.
  const struct {
    const char* name;
    size_t room;
    std::vector<ZipEntry> entries;
    std::vector<std::string> verdicts;  // one per entry, "" for none
  } cases[] = {
      {"ten units fit in a room of ten",
       10,
       {file("0123456789"), file("\\abcdefghij"), file(Times("\xc3\xa9", 10)),
        file(Times(smiley, 5)), file("a/./b/../cdefghij")},
       {"", "", "", "", ""}},
      {"eleven do not",
       10,
       {file("0123456789a"), file(Times("\xc3\xa9", 11)), file(Times(smiley, 5) + "a"),
        dir("abcde/fghij/")},
       {unsafe, unsafe, unsafe, unsafe}},
      {"directories meet, files do not",
       100,
       {dir("\xc3\x84/"), file("\xc3\xa4/x"), dir("X/"), file("\xc3\x84/X"), dir("\xc3\xa4/X/"),
        file("\xc3\x84/x/y")},
       {"", "", "", same, same, in_the_way}},
      {"a directory where a file was",
       100,
       {file("f"), dir("F/"), dir("f/g/")},
       {"", same, in_the_way}},
      {"only entries that pass are recorded",
       100,
       {dir("big/", k4GiB + 1), file("BIG"), file("a:b"), file("A:B")},
       {too_large, "", unsafe, unsafe}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One object judges all the entries of a case, in order, because a verdict depends on the
    // names and sizes accepted before it. A new one for each case keeps them from meeting the
    // names of the case before.
    EntryRules rules(c.room);
    // Stops the test if the two lists differ in length; with fewer verdicts than entries, the loop
    // would read past the end of `verdicts`.
    ASSERT_EQ(c.entries.size(), c.verdicts.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(c.entries[i].name);
      const Status judged = rules.Judge(c.entries[i]);
      EXPECT_EQ(judged.ok() ? "" : judged.error().message(), c.verdicts[i]);
    }
  }
  // The room left under a destination: the long-path prefix and a separator are counted.
  EXPECT_EQ(NameRoom(0), kMaxPathUnits - 5);
  // The destination's 100 units plus 5: four for the prefix "\\?\" and one for the separator
  // between destination and name.
  EXPECT_EQ(NameRoom(100), kMaxPathUnits - 105);
  EXPECT_EQ(NameRoom(kMaxPathUnits - 5), 0u);
  // A destination longer than the limit leaves no room rather than a negative one, which as an
  // unsigned number would wrap round to a huge room and let every length through.
  EXPECT_EQ(NameRoom(kMaxPathUnits + 100), 0u);
}

// The type bits of the mode decide the kind, even against a trailing slash: "l/" with 0120777 is
// still a link and "p/" with 010644 still a pipe, neither a directory. The last case fixes the
// order of the checks: an entry wrong in both name and kind is reported for its name.
TEST_F(ExtractTest, RefusesLinksAndSpecialEntries) {
  const std::string symlink(kArchiveSymlink);
  const std::string special(kUnsupportedArchiveEntry);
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
  };
  RunCases(cases);
}

TEST_F(ExtractTest, LimitsTheDeclaredTotalExactly) {
  const std::string too_large(kPackageTooLarge);
  // Directory entries count with their declared size and are never read, which lets the
  // sums reach the limit without writing gigabytes.
  auto dir = [](std::string name, uint64_t size) {
    // Zip64 fields are needed because several of these sizes, from 4 GiB upwards, do not fit in
    // the 32-bit size field of a plain zip entry.
    return ZipFile{.name = std::move(name),
                   .external = UnixAttributes(040755),
                   .declared_size = size,
                   .zip64 = true};
  };
  // In the first case (4 GiB - 3) + 1 + 2 is exactly the limit; a third byte in "c" goes over it,
  // and "c" is refused before its file is made. In the wrapping case 1 + (2^64 - 1) is 0 in 64
  // bits, so a check that only added and compared would let it pass. In the last case "p" is also
  // one byte over the limit, yet its kind is what gets reported: kind is judged before size.
  std::vector<Case> cases = {
      {"exactly 4 GiB", ZipBuilder().Add(dir("a/", k4GiB - 3)).Add(dir("b/", 1)).File("c", "xy"),
       "", "a/\nb/\nc xy\n"},
      {"one byte more", ZipBuilder().Add(dir("a/", k4GiB - 3)).Add(dir("b/", 1)).File("c", "xyz"),
       too_large, "a/\nb/\n"},
      {"one entry over", ZipBuilder().Add(dir("a/", k4GiB + 1)), too_large, "<none>"},
      {"sum wraps around", ZipBuilder().File("f", "1").Add(dir("a/", ~uint64_t{0})), too_large,
       "f 1\n"},
      {"special entry before size",
       ZipBuilder()
           .Add(dir("a/", k4GiB))
           .Add(ZipFile{.name = "p", .external = UnixAttributes(010644), .declared_size = 1}),
       std::string(kUnsupportedArchiveEntry), "a/\n"},
  };
  RunCases(cases);
}

TEST_F(ExtractTest, ReturnsStreamErrorsAndRefusesNamesThatMeet) {
  const std::string text = "some content that deflates a little, a little, a little";
  const std::string same(kSameName);
  const std::string in_the_way(kFileInTheWay);
  // The trees show what a failed extraction leaves behind. Data longer than declared leaves an
  // empty file, without even the 4 declared bytes. A short entry or a wrong checksum is found only
  // after the content has been written, so the whole text is there although the call failed; a
  // caller must go by the status and not by the files. An unknown method is refused after the
  // parent "d/" is made but before "f" is. An empty archive succeeds and makes no destination.
  std::vector<Case> cases = {
      {"stored longer", ZipBuilder().Add(ZipFile{.name = "f", .data = text, .declared_size = 4}),
       "zip entry f: data is longer than its declared size", "f \n"},
      {"deflated longer",
       ZipBuilder().Add(ZipFile{.name = "f", .data = text, .deflate = true, .declared_size = 4}),
       "zip entry f: data is longer than its declared size", "f \n"},
      {"deflated shorter",
       ZipBuilder().Add(
           ZipFile{.name = "f", .data = text, .deflate = true, .declared_size = text.size() + 1}),
       "zip entry f: data is shorter than its declared size", "f " + text + "\n"},
      {"wrong crc", ZipBuilder().File("ok", "1").Add(ZipFile{.name = "f", .data = text, .crc = 1}),
       "zip entry f: checksum mismatch", "f " + text + "\nok 1\n"},
      {"data descriptor", ZipBuilder().Add(ZipFile{.name = "f", .data = text, .flags = 0x0008}), "",
       "f " + text + "\n"},
      {"method refused before the file is made",
       ZipBuilder().Add(ZipFile{.name = "d/f", .data = text, .method = 99}),
       "zip entry d/f: unsupported compression method 99", "d/\n"},
      {"duplicate file", ZipBuilder().File("a", "1").File("a", "2"), same, "a 1\n"},
      {"file then directory", ZipBuilder().File("a", "1").Dir("a/"), same, "a 1\n"},
      {"file then child", ZipBuilder().File("a", "1").File("a/b", "2"), in_the_way, "a 1\n"},
      {"directory then file", ZipBuilder().Dir("a/").File("a", "1"), same, "a/\n"},
      {"directory twice", ZipBuilder().Dir("a/").Dir("a/").File("a/b", "1"), "", "a/\na/b 1\n"},
      {"empty archive", ZipBuilder(), "", "<none>"},
  };
  RunCases(cases);
}

// Extraction leaves flushing to its caller, which flushes only the files it relies on.
TEST_F(ExtractTest, FlushesNothing) {
  WriteFileOrDie(archive(), ZipBuilder().File("a", "1").File("d/b", "2").Build());
  // No failure is set up, so this wrapper serves only to record the flushes that extract() asks
  // for.
  glv::testing::FaultyFileSystem fs(platform::RealFileSystem());
  Status s = extract(fs, archive(), dest());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(fs.durable_steps, std::vector<std::string>{});
  // Shows that files and directories really were written, so that the empty list of flushes does
  // not come from an extraction that did nothing.
  EXPECT_EQ(Tree(dest()), "a 1\nd/\nd/b 2\n");
}

TEST_F(ExtractTest, ReportsArchivesThatCannotBeRead) {
  // The file system's own error, unchanged.
  const std::string missing = tmp_.Sub("missing.zip");
  // The expected text is taken from the file system itself, since the wording of a failed open
  // differs between platforms.
  EXPECT_EQ(extract(platform::RealFileSystem(), missing, dest()).error().message(),
            platform::RealFileSystem().OpenRead(missing).error().message());
  EXPECT_EQ(RunBytes("not a zip file"), "zip: not a valid zip file");
  std::string cut = ZipBuilder().File("a", "1").File("b", "2").Build();
  // An end record without a comment is 22 bytes long, so this removes the 8 bytes just before it.
  // The record still states the old size of the directory, which now reaches 8 bytes into the
  // record itself.
  cut.erase(cut.size() - 30, 8);  // inside the central directory, with a valid end record
  EXPECT_EQ(RunBytes(cut), "zip: central directory is outside the file");
  // One check for all three calls, as nothing is cleared between them: an archive that cannot be
  // opened or parsed is reported before the destination is made.
  EXPECT_EQ(Tree(dest()), "<none>");
}

TEST_F(ExtractTest, StreamsLargeEntries) {
  // The odd 17 bytes leave a last block that is only partly filled, whichever power of two the
  // copy buffer has.
  std::string big(5 * 1024 * 1024 + 17, '\0');
  // Takes bits 13 to 20 of the product as the byte, for example 0 at index 0 and 187 at index 1.
  // The pattern repeats only after 2 MiB, so content shifted by less than that does not compare
  // equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  EXPECT_EQ(Run(ZipBuilder()
                    .Add(ZipFile{.name = "big.pck", .data = big, .deflate = true})
                    .Add(ZipFile{.name = "big.raw", .data = big})),
            "");
  // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes of
  // binary data, on a mismatch.
  EXPECT_TRUE(ReadFileOrMissing(dest() + "/big.pck") == big);
  EXPECT_TRUE(ReadFileOrMissing(dest() + "/big.raw") == big);
}

// Names that Windows cannot create as written, or that open a device there, are refused on
// every platform so that a package behaves the same wherever it is tried.
TEST(ArchiveNamesTest, RefusesNamesWindowsCannotCreate) {
  const struct {
    // A view with its own length, so that the case with a zero byte keeps all 8 bytes. As a plain
    // C string it would end at "nul" and be refused as a device name, without the zero byte being
    // tested.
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
      {"a\xff.txt", false},         // not UTF-8: Windows reads U+FFFD
      {"a\xfe.txt", false},         // ... so that it would meet the one above
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"x/../\xff/../y", false},    // judged before cleaning drops it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    const std::string slash = SlashName(c.stored);
    // Both forms are passed because they answer different questions. Device names and trailing
    // dots count only in elements that survive cleaning, so "a./../b" passes as "b". Valid UTF-8
    // is asked of the whole stored name, so "x/../\xff/../y" fails although it cleans to "y".
    EXPECT_EQ(IsSafeName(slash, CleanName(slash)), c.safe);
  }
}

// Elements are measured in UTF-16 units, as Windows holds them.
TEST(ArchiveNamesTest, LimitsElementsTo255Units) {
  const std::string smiley = "\xf0\x9f\x98\x80";  // two UTF-16 units, four bytes
  // The limit holds for each element of the cleaned name, not for bytes or for the whole path. 255
  // two-byte letters take 510 bytes and pass; 127 pairs and one letter make 127 * 2 + 1 = 255
  // units and pass, while 128 pairs make 256 and fail.
  const struct {
    const char* name;
    std::string stored;
    bool safe;
  } cases[] = {
      {"255 ASCII", std::string(255, 'x'), true},
      {"256 ASCII", std::string(256, 'x'), false},
      {"256 ASCII, dropped by cleaning", std::string(256, 'x') + "/../y", true},
      {"256 ASCII in a deeper element", "a/b/" + std::string(256, 'x') + "/c", false},
      {"255 two-byte letters", Times("\xc3\xa9", 255), true},
      {"256 two-byte letters", Times("\xc3\xa9", 256), false},
      {"127 surrogate pairs and one letter", Times(smiley, 127) + "x", true},
      {"128 surrogate pairs", Times(smiley, 128), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string slash = SlashName(c.stored);
    EXPECT_EQ(IsSafeName(slash, CleanName(slash)), c.safe);
  }
}

}  // namespace
}  // namespace glv::package

namespace glv::package {
namespace {

TEST(ArchiveNamesTest, CleansByWindowsRules) {
  // How far ".." climbs depends on the root. In "a/../.." the first cancels "a" and the second
  // remains; after a leading slash the surplus one is dropped; "C:a/../../x" keeps it, since a
  // drive without a slash is relative; and in a UNC name it cannot remove the share. An empty
  // result is written as ".", which is not a usable entry name.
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
    // The cleaned form is checked for the refused names too, because the verdict below is reached
    // from it.
    EXPECT_EQ(CleanName(slash), c.clean);
    EXPECT_EQ(IsSafeName(slash, CleanName(slash)), c.safe);
  }
}

}  // namespace
}  // namespace glv::package
