// extract() on a POSIX file system: the permission bits of what it makes, and links planted
// where an entry goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/extract.h"
#include "package/extract_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace glv::package {
namespace {

using glv::testing::kHostMsDos;
using glv::testing::kHostNtfs;
using glv::testing::ReadFileOrMissing;
using glv::testing::UnixAttributes;
using glv::testing::WriteFileOrDie;
using glv::testing::ZipBuilder;
using glv::testing::ZipFile;

class ExtractPosixTest : public ExtractTest {
 protected:
  // Modes are compared as created, so the mask must be the usual one whatever the caller's.
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }

  mode_t old_mask_ = 0;
};

ZipFile Unix(std::string name, uint32_t mode, std::string data = "") {
  return ZipFile{
      .name = std::move(name), .data = std::move(data), .external = UnixAttributes(mode)};
}

TEST_F(ExtractPosixTest, SetsModes) {
  std::vector<ExtractCase> cases = {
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
      {"parents made for a file", ZipBuilder().File("a\\b/c", "1"), "",
       "a/ 755\na/b/ 755\na/b/c 644 1\n"},
  };
  RunCases(cases, /*modes=*/true);
}

TEST_F(ExtractPosixTest, NeverWritesThroughAnExistingLink) {
  // A link planted where an entry goes is neither followed nor replaced.
  ASSERT_EQ(::mkdir(tmp_.Sub("stage").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dest().c_str(), 0755), 0);
  WriteFileOrDie(tmp_.Sub("outside"), "untouched");
  std::filesystem::create_symlink(tmp_.Sub("outside"), dest() + "/f");
  EXPECT_EQ(Run(ZipBuilder().File("f", "evil")), "open " + dest() + "/f: file exists");
  EXPECT_EQ(ReadFileOrMissing(tmp_.Sub("outside")), "untouched");
}

}  // namespace
}  // namespace glv::package
