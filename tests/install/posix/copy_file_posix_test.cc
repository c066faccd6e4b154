// copyFile() on a POSIX file system: the permission bits of the copy it makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "install/copy_file.h"
#include "support/faulty_file_system.h"
#include "support/posix/file_mode.h"
#include "support/temp_dir.h"

namespace glv::install {
namespace {

using glv::testing::ModeOf;
using glv::testing::TempDir;
using glv::testing::WriteFileOrDie;

TEST(CopyFilePosixTest, CreatesWithThePermissionGiven) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("source"), "x");
  glv::testing::FaultyFileSystem fs(platform::RealFileSystem());
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(copyFile(fs, tmp.Sub("source"), tmp.Sub("new"), 0700).ok());
  ::umask(old_mask);
  EXPECT_EQ(ModeOf(tmp.Sub("new")), "700");
}

}  // namespace
}  // namespace glv::install
