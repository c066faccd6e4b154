// The zip reader against archives written by the test zip builder: ordinary ones, zip64
// ones, and broken or lying ones, which must give an error and never a crash.
#include "package/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "support/zip_builder.h"

namespace glv::package {
namespace {

using glv::testing::kHostMsDos;
using glv::testing::kHostNtfs;
using glv::testing::kHostUnix;
using glv::testing::Put16;
using glv::testing::Put32;
using glv::testing::Put64;
using glv::testing::UnixAttributes;
using glv::testing::ZipBuilder;
using glv::testing::ZipFile;
using glv::testing::ZipLayout;

// An archive held in memory; reads outside it return 0 like a real file's end.
class MemoryFile final : public platform::ReadFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
  // Sequential reading is ReadAt at position_, which then moves on by the bytes actually got and
  // not by n, so a short read near the end skips nothing. A failed ReadAt returns before the
  // position changes.
  Result<size_t> Read(char* buffer, size_t n) override {
    GLV_ASSIGN_OR_RETURN(size_t got, ReadAt(position_, buffer, n));
    position_ += static_cast<int64_t>(got);
    return got;
  }
  // Leaves position_ alone, so positioned reads can be mixed with sequential ones without
  // disturbing them.
  Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) override {
    if (offset < 0) return Error("negative offset");
    // This has to come before the subtraction below: with an offset beyond the size, the unsigned
    // difference would wrap to a huge count and memcpy would run past bytes_. An offset equal to
    // the size also gives 0.
    if (static_cast<uint64_t>(offset) >= bytes_.size()) return size_t{0};
    // With 10 bytes held, offset 7 and n of 8, this is min(8, 3) = 3, a short read and not an
    // error.
    size_t got = std::min(n, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, bytes_.data() + offset, got);
    return got;
  }
  Result<int64_t> Size() override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

// The reader takes ownership of the file, so the bytes live as long as it needs them and the
// caller keeps nothing.
Result<std::unique_ptr<ZipReader>> OpenBytes(std::string bytes) {
  return ZipReader::FromFile(std::make_unique<MemoryFile>(std::move(bytes)), "test.zip");
}

// Reads one entry whole in small pieces, so that stream state carries across calls.
Result<std::string> ReadEntry(ZipReader& reader, size_t index) {
  // A failure to open the entry returns here and one in its data returns from the Read below; in
  // both cases the bytes gathered so far are dropped.
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<EntryStream> stream, reader.OpenEntry(index));
  std::string out;
  char buffer[7];
  for (;;) {
    GLV_ASSIGN_OR_RETURN(size_t got, stream->Read(buffer, sizeof buffer));
    // A count of 0 is the one successful way out, so a wrong checksum or length must surface as an
    // error from the stream and not as an early 0, or the caller would take partial content for
    // the whole.
    if (got == 0) return out;
    out.append(buffer, got);
  }
}

// The message of the first failure met opening the archive and reading every entry, or "".
std::string FirstError(std::string bytes) {
  // An archive that cannot be opened has no entries to try, so its message is returned at once. An
  // empty result therefore means that the directory was accepted and the content of all entries
  // was read to its end.
  auto reader = OpenBytes(std::move(bytes));
  if (!reader.ok()) return reader.error().message();
  for (size_t i = 0; i < (*reader)->entries().size(); ++i) {
    auto content = ReadEntry(**reader, i);
    if (!content.ok()) return content.error().message();
  }
  return "";
}

// Gives the same n letters on every call, so a test can build the expected content again instead
// of keeping it. Stepping by 7 gives a, h, o, v, c; the i / 13 term shifts the pattern, so index
// 13 is (91 + 1) % 26 = 14, 'o', and not 'n'. The text repeats after 169 letters, which lets
// deflate shrink it well.
std::string Repeated(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

TEST(ZipReaderTest, ReadsEntriesInDirectoryOrder) {
  const std::string big = Repeated(300000);  // several input buffers when stored
  ZipBuilder zip;
  // The order of these calls is the order expected below. Flag 0x0008 marks an entry whose
  // checksum and sizes follow its data in a descriptor. The last name has a backslash and a byte
  // that is not valid UTF-8, and both must come back unchanged.
  zip.File("z-first.txt", "hello")
      .Add(ZipFile{.name = "deflated.bin", .data = big, .deflate = true})
      .Dir("dir/")
      .Add(ZipFile{.name = "stored.bin", .data = big})
      .Add(ZipFile{
          .name = "descriptor.txt", .data = "with descriptor", .deflate = true, .flags = 0x0008})
      .File("empty", "")
      .Add(ZipFile{.name = "names\\kept\xff", .data = "x"})
      .Comment("an archive comment");
  auto reader = OpenBytes(zip.Build());
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  const auto& entries = (*reader)->entries();
  // Stops the test on a wrong count, because the loop and the checks after it index entries
  // without a bounds check.
  ASSERT_EQ(entries.size(), 7u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"z-first.txt", "hello"},
      {"deflated.bin", big},
      {"dir/", ""},
      {"stored.bin", big},
      {"descriptor.txt", "with descriptor"},
      {"empty", ""},
      {"names\\kept\xff", "x"}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(entries[i].name, want[i].first);
    EXPECT_EQ(entries[i].size, want[i].second.size());
    auto content = ReadEntry(**reader, i);
    ASSERT_TRUE(content.ok()) << content.error().message();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300000 bytes.
    EXPECT_TRUE(*content == want[i].second);
  }
  EXPECT_EQ(entries[2].kind, EntryKind::kDirectory);
  EXPECT_EQ(entries[2].permission, 0755u);
}

TEST(ZipReaderTest, ReadsZip64RecordsAndExtraFields) {
  ZipBuilder zip;
  // The zip64 flag is combined with stored, deflated and descriptor entries, as the 64-bit sizes
  // have to be found in each of these forms. The last entry declares 2^40 + 3 bytes, which does
  // not fit in 32 bits: a reader that cut it down would report 3. Its content is not read, only
  // its directory record is checked.
  zip.Add(ZipFile{.name = "a", .data = "zip64 stored", .zip64 = true})
      .Add(ZipFile{.name = "b", .data = Repeated(70000), .deflate = true, .zip64 = true})
      .Add(ZipFile{.name = "c", .data = "descriptor", .flags = 0x0008, .zip64 = true})
      .Add(ZipFile{.name = "huge/",
                   .external = UnixAttributes(040755),
                   .declared_size = (uint64_t{1} << 40) + 3,
                   .zip64 = true})
      .Zip64End();
  auto reader = OpenBytes(zip.Build());
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  const auto& entries = (*reader)->entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].size, (uint64_t{1} << 40) + 3);
  EXPECT_EQ(entries[3].kind, EntryKind::kDirectory);
  EXPECT_EQ(ReadEntry(**reader, 0).value(), "zip64 stored");
  EXPECT_EQ(ReadEntry(**reader, 1).value(), Repeated(70000));
  EXPECT_EQ(ReadEntry(**reader, 2).value(), "descriptor");
}

TEST(ZipReaderTest, DerivesKindAndPermissionFromHostAndAttributes) {
  // The inputs are host, external and entry_name; kind and permission are what must come out. The
  // name matters because a trailing slash can turn an entry into a directory.
  struct Case {
    const char* name;
    uint8_t host;
    uint32_t external;
    std::string entry_name;
    EntryKind kind;
    uint32_t permission;
  };
  // On DOS-like hosts the low attribute bits decide: 0x10 makes a directory and 0x01 takes away
  // the write bits, so 0666 becomes 0444 and 0777 becomes 0555. On Unix-like hosts the mode
  // decides: 0104755 is a regular file and keeps only 0755. A slash turns a regular file into a
  // directory with its permission unchanged, but a symlink stays a symlink. Other hosts give
  // permission 0, and the kind follows from the slash alone, even with 0x10 set.
  const Case cases[] = {
      {"dos file", kHostMsDos, 0x20, "f", EntryKind::kFile, 0666},
      {"dos read-only", kHostMsDos, 0x21, "f", EntryKind::kFile, 0444},
      {"dos directory", kHostMsDos, 0x10, "d", EntryKind::kDirectory, 0777},
      {"dos read-only directory", kHostMsDos, 0x11, "d", EntryKind::kDirectory, 0555},
      {"ntfs file", kHostNtfs, 0x00, "f", EntryKind::kFile, 0666},
      {"vfat read-only", 14, 0x01, "f", EntryKind::kFile, 0444},
      {"dos upper bits ignored", kHostMsDos, UnixAttributes(0120777) | 0x20, "f", EntryKind::kFile,
       0666},
      {"unix file", kHostUnix, UnixAttributes(0100755), "f", EntryKind::kFile, 0755},
      {"unix type bits only", kHostUnix, UnixAttributes(0000640), "f", EntryKind::kFile, 0640},
      {"unix unknown type", kHostUnix, UnixAttributes(0170644), "f", EntryKind::kFile, 0644},
      {"unix setuid dropped", kHostUnix, UnixAttributes(0104755), "f", EntryKind::kFile, 0755},
      {"unix directory", kHostUnix, UnixAttributes(040700), "d", EntryKind::kDirectory, 0700},
      {"unix symlink", kHostUnix, UnixAttributes(0120777), "l", EntryKind::kSymlink, 0777},
      {"unix symlink with slash", kHostUnix, UnixAttributes(0120777), "l/", EntryKind::kSymlink,
       0777},
      {"unix pipe", kHostUnix, UnixAttributes(010644), "p", EntryKind::kNamedPipe, 0644},
      {"unix char device", kHostUnix, UnixAttributes(020644), "c", EntryKind::kCharDevice, 0644},
      {"unix block device", kHostUnix, UnixAttributes(060644), "b", EntryKind::kBlockDevice, 0644},
      {"unix socket", kHostUnix, UnixAttributes(0140644), "s", EntryKind::kSocket, 0644},
      {"os x file", 19, UnixAttributes(0100600), "f", EntryKind::kFile, 0600},
      {"other host", 7, UnixAttributes(0100755) | 0x10, "f", EntryKind::kFile, 0},
      {"other host with slash", 30, 0, "d/", EntryKind::kDirectory, 0},
      {"unix file with slash", kHostUnix, UnixAttributes(0100644), "d/", EntryKind::kDirectory,
       0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipEntry entry;
    entry.name = c.entry_name;
    entry.host = c.host;
    entry.external_attributes = c.external;
    // Works on the entry alone, without an archive, so the name, host and attributes must be set
    // before the call.
    DeriveMode(entry);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.permission, c.permission);
  }
}

// A one-entry archive in which the test then breaks something.
struct Broken {
  const char* name;
  // Holds lies the builder can write for itself, such as a false size or checksum; damage is for
  // changes to the finished bytes.
  ZipFile file;
  // Called for every case, so it must hold a function even when there is nothing to change;
  // calling an empty std::function throws.
  std::function<void(ZipLayout&)> damage;
  // The exact message of the first failure, or empty when the archive must still read through.
  std::string error;
};

TEST(ZipReaderTest, ReportsBrokenAndLyingArchives) {
  // The text is 55 bytes long, so a declared size of 10 is too small and text.size() + 1 = 56 is
  // too large by one byte, the closest miss.
  const std::string text = "the quick brown fox jumps over the lazy dog, twice over";
  auto none = [](ZipLayout&) {};
  const ZipFile stored{.name = "f", .data = text};
  const ZipFile deflated{.name = "f", .data = text, .deflate = true};
  // Takes the file by value and returns the changed copy, so stored and deflated remain valid
  // starting points for later cases.
  auto with = [](ZipFile f, const std::function<void(ZipFile&)>& change) {
    change(f);
    return f;
  };
  // The numbers added to directory_offset and end_offset in the damage functions are field
  // positions in those records. Some are chosen to miss by little: a local offset of
  // directory_offset - 29 leaves 29 bytes before the directory, one fewer than a local header's
  // fixed 30.
  const Broken cases[] = {
      // Content that does not match its central directory record.
      {"stored longer", with(stored, [](ZipFile& f) { f.declared_size = 10; }), none,
       "zip entry f: data is longer than its declared size"},
      {"stored shorter", with(stored, [&](ZipFile& f) { f.declared_size = text.size() + 1; }), none,
       "zip entry f: data is shorter than its declared size"},
      {"deflated longer", with(deflated, [](ZipFile& f) { f.declared_size = 10; }), none,
       "zip entry f: data is longer than its declared size"},
      {"deflated shorter", with(deflated, [&](ZipFile& f) { f.declared_size = text.size() + 1; }),
       none, "zip entry f: data is shorter than its declared size"},
      {"stored crc", with(stored, [](ZipFile& f) { f.crc = 0x12345678; }), none,
       "zip entry f: checksum mismatch"},
      {"deflated crc", with(deflated, [](ZipFile& f) { f.crc = 0x12345678; }), none,
       "zip entry f: checksum mismatch"},
      {"zero crc unchecked", with(stored, [](ZipFile& f) { f.crc = 0; }), none, ""},
      {"zero crc checked with descriptor",
       with(stored,
            [](ZipFile& f) {
              // The same zero checksum passes in the case before this one, where it counts as not
              // given. With the descriptor flag it is compared like any other value, and so must
              // fail.
              f.crc = 0;
              f.flags = 0x0008;
            }),
       none, "zip entry f: checksum mismatch"},
      {"deflate data cut short",
       with(deflated,
            [](ZipFile& f) { f.compressed_size = glv::testing::RawDeflate(f.data).size() - 3; }),
       none, "zip entry f: compressed data ends unexpectedly"},
      {"not deflate data",
       with(stored,
            [](ZipFile& f) {
              // Sets the method directly, so that the two bytes below reach the inflater as they
              // are. In 0xff the lowest bit marks the last block and the next two are 11, a block
              // type deflate reserves, hence the message.
              f.method = 8;
              f.data = "\xff\xff";
            }),
       none, "zip entry f: invalid compressed data: invalid block type"},
      {"method", with(stored, [](ZipFile& f) { f.method = 12; }), none,
       "zip entry f: unsupported compression method 12"},
      {"encrypted", with(stored, [](ZipFile& f) { f.flags = 0x0001; }), none,
       "zip entry f: encrypted entries are not supported"},
      // Offsets and lengths that point outside the file or the region they belong to.
      {"local offset past the end", with(stored, [](ZipFile& f) { f.local_offset = 1u << 30; }),
       none, "zip entry f: local header is outside the archive"},
      {"local offset into the directory", stored,
       [](ZipLayout& z) { Put32(z.bytes, z.directory_offset + 42, z.directory_offset - 29); },
       "zip entry f: local header is outside the archive"},
      {"local offset misaligned", stored,
       [](ZipLayout& z) { Put32(z.bytes, z.directory_offset + 42, 1); },
       "zip entry f: bad local header"},
      {"local offset zip64 huge",
       with(stored,
            [](ZipFile& f) {
              f.zip64 = true;
              // The largest 64-bit value: adding the 30-byte header to it wraps round to 29, so a
              // bounds check made on the plain sum would let it pass.
              f.local_offset = ~uint64_t{0};
            }),
       none, "zip entry f: local header is outside the archive"},
      {"local header signature", stored, [](ZipLayout& z) { z.bytes[0] = 'X'; },
       "zip entry f: bad local header"},
      {"local name length past the data", stored, [](ZipLayout& z) { Put16(z.bytes, 26, 0xffff); },
       "zip entry f: data is outside the archive"},
      {"compressed size past the directory",
       with(stored, [](ZipFile& f) { f.compressed_size = 1000; }), none,
       "zip entry f: data is outside the archive"},
      {"compressed size zip64 huge",
       with(stored,
            [](ZipFile& f) {
              f.zip64 = true;
              // This is 2^64 - 11, so adding it to a data offset of 11 or more wraps to a small
              // number that looks like a valid end.
              f.compressed_size = ~uint64_t{0} - 10;
            }),
       none, "zip entry f: data is outside the archive"},
      {"no end record", stored, [](ZipLayout& z) { z.bytes.resize(z.end_offset); },
       "zip: not a valid zip file"},
      {"end record cut", stored, [](ZipLayout& z) { z.bytes.pop_back(); },
       "zip: not a valid zip file"},
      {"comment longer than the file", stored,
       [](ZipLayout& z) { Put16(z.bytes, z.end_offset + 20, 1); }, "zip: not a valid zip file"},
      {"directory offset past the end", stored,
       [](ZipLayout& z) { Put32(z.bytes, z.end_offset + 16, 0x7fffffff); },
       "zip: central directory is outside the file"},
      {"directory size past the end record", stored,
       [](ZipLayout& z) { Put32(z.bytes, z.end_offset + 12, z.directory_size + 1); },
       "zip: central directory is outside the file"},
      {"directory truncated", stored,
       [](ZipLayout& z) {
         // The directory keeps its start but loses 20 bytes, so the end record moves down by 20,
         // which is why the next line subtracts 20 from end_offset. The recorded size shrinks as
         // well; otherwise the directory would be reported as outside the file before its records
         // were parsed.
         z.bytes.erase(z.directory_offset + 10, 20);
         Put32(z.bytes, z.end_offset - 20 + 12, z.directory_size - 20);
       },
       "zip: central directory is truncated"},
      {"count larger than the directory", stored,
       [](ZipLayout& z) {
         // Both entry counts of the end record are raised, so they agree with each other and the
         // error comes from running out of records after the first.
         Put16(z.bytes, z.end_offset + 8, 2);
         Put16(z.bytes, z.end_offset + 10, 2);
       },
       "zip: central directory is truncated"},
      {"name length past the directory", stored,
       [](ZipLayout& z) { Put16(z.bytes, z.directory_offset + 28, 200); },
       "zip: central directory is truncated"},
      {"comment length past the directory", stored,
       [](ZipLayout& z) { Put16(z.bytes, z.directory_offset + 32, 1); },
       "zip: central directory is truncated"},
      {"directory header signature", stored,
       [](ZipLayout& z) { z.bytes[z.directory_offset] = 'X'; },
       "zip: bad central directory header"},
      {"zip64 extra missing a field", with(stored, [](ZipFile& f) { f.zip64 = true; }),
       [](ZipLayout& z) { Put16(z.bytes, z.directory_offset + 46 + 1 + 2, 16); },
       "zip: bad zip64 extra field"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    // A new archive is built for each case, so no damage carries over. The offsets in the layout
    // describe the bytes before the damage, and a function that moves bytes has to allow for that
    // itself.
    ZipLayout layout = ZipBuilder().Add(c.file).Layout();
    c.damage(layout);
    EXPECT_EQ(FirstError(layout.bytes), c.error);
  }
}

TEST(ZipReaderTest, ReportsBrokenZip64EndRecords) {
  ZipLayout good = ZipBuilder().File("a", "x").Zip64End().Layout();
  // The zip64 locator takes the 20 bytes just before the end record, and the zip64 end record the
  // 56 bytes before the locator. The cases write at fixed distances from these two positions.
  const uint64_t locator = good.end_offset - 20;
  const uint64_t record = locator - 56;
  // The intact case shows that the unchanged archive reads through, so the other errors come from
  // the damage. With record + 1 the 56-byte record would reach one byte into the locator. The
  // offset 2^64 - 9 plus 56 wraps to 47, which a check on the plain sum would accept.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string error;
  } cases[] = {
      {"intact", [](std::string&) {}, ""},
      {"record offset past the end", [&](std::string& b) { Put64(b, locator + 8, 1u << 31); },
       "zip: zip64 end record is outside the file"},
      {"record offset overlapping the locator",
       [&](std::string& b) { Put64(b, locator + 8, record + 1); },
       "zip: zip64 end record is outside the file"},
      {"record offset wraps", [&](std::string& b) { Put64(b, locator + 8, ~uint64_t{0} - 8); },
       "zip: zip64 end record is outside the file"},
      {"record signature", [&](std::string& b) { b[record] = 'X'; }, "zip: bad zip64 end record"},
      {"directory offset wraps", [&](std::string& b) { Put64(b, record + 48, ~uint64_t{0} - 2); },
       "zip: central directory is outside the file"},
      {"directory size past the record",
       [&](std::string& b) { Put64(b, record + 40, good.directory_size + 1); },
       "zip: central directory is outside the file"},
      {"count impossible", [&](std::string& b) { Put64(b, record + 32, ~uint64_t{0}); },
       "zip: central directory is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Damage goes into a copy, as good.bytes is the start of the next case too.
    std::string bytes = good.bytes;
    c.damage(bytes);
    EXPECT_EQ(FirstError(bytes), c.error);
  }
}

// Every shortened copy and every single-byte corruption of a small archive is read without
// a crash or a read outside the data (run under the sanitizers to see the latter).
TEST(ZipReaderTest, SurvivesEveryTruncationAndByteFlip) {
  // Two entries cover stored, deflated, descriptor and zip64 reading in few bytes. Size matters
  // here, since the loops below read the whole archive again for each prefix and three times for
  // each byte.
  const std::string bytes =
      ZipBuilder()
          .File("a", "stored")
          .Add(ZipFile{
              .name = "b", .data = Repeated(200), .deflate = true, .flags = 0x0008, .zip64 = true})
          .Zip64End()
          .Build();
  // Without this check the prefixes could all fail for a reason that has nothing to do with their
  // length.
  ASSERT_EQ(FirstError(bytes), "");
  // Runs from the empty string to one byte short of the whole; the full length is left out because
  // it must succeed.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_NE(FirstError(bytes.substr(0, n)), "") << "prefix of " << n << " bytes";
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Flips the lowest bit, the highest bit or all eight: 0x04 becomes 0x05, 0x84 or 0xfb. XOR
    // with a non-zero value changes the byte in every case.
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      // Starts again from the good bytes, so exactly one byte differs. The outcome is not compared
      // with anything, as a flip in a field the reader does not check may still leave a readable
      // archive.
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      (void)FirstError(damaged);
    }
  }
}

}  // namespace
}  // namespace glv::package
