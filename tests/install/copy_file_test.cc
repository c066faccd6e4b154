// copyFile() against real temporary directories, with a file system told to fail a write or
// a close. Runs on every platform, under Wine too; permission bits are tested apart.
#include "install/copy_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace glv::install {
namespace {

using glv::testing::FaultyFileSystem;
using glv::testing::FsOp;
using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::WriteFileOrDie;

TEST(CopyFileTest, CopiesWholeFilesAndReportsTheCopyErrorFirst) {
  TempDir tmp;
  const std::string source = tmp.Sub("source");
  const std::string dest = tmp.Sub("dest");
  std::string content(200 * 1024 + 3, 'x');
  content[0] = 'a';
  WriteFileOrDie(source, content);
  WriteFileOrDie(dest, std::string(300 * 1024, 'y'));

  FaultyFileSystem fs(platform::RealFileSystem());
  ASSERT_TRUE(copyFile(fs, source, dest, 0600).ok());
  EXPECT_TRUE(ReadFileOrMissing(dest) == content);  // a longer destination is truncated

  EXPECT_EQ(copyFile(fs, tmp.Sub("missing"), tmp.Sub("never"), 0600).error().message(),
            platform::RealFileSystem().OpenRead(tmp.Sub("missing")).error().message());
  EXPECT_EQ(ReadFileOrMissing(tmp.Sub("never")), "<missing>");

  fs.FailNth(FsOp::kClose, dest, 1, "close failed");
  EXPECT_EQ(copyFile(fs, source, dest, 0600).error().message(), "close failed");
  fs.FailNth(FsOp::kWrite, dest, 2, "write failed");
  fs.FailNth(FsOp::kClose, dest, 2, "close failed too");
  EXPECT_EQ(copyFile(fs, source, dest, 0600).error().message(), "write failed");
}

}  // namespace
}  // namespace glv::install
