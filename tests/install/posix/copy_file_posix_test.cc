// copyFile() on a POSIX file system: the permission bits of the copy it makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "install/copy_file.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace glv::install {
namespace {

using glv::testing::TempDir;
using glv::testing::WriteFileOrDie;

std::string Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "<missing>";
  char out[8];
  std::snprintf(out, sizeof out, "%o", st.st_mode & 07777);
  return out;
}

TEST(CopyFilePosixTest, CreatesWithThePermissionGiven) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("source"), "x");
  glv::testing::FaultyFileSystem fs(platform::RealFileSystem());
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(copyFile(fs, tmp.Sub("source"), tmp.Sub("new"), 0700).ok());
  ::umask(old_mask);
  EXPECT_EQ(Mode(tmp.Sub("new")), "700");
}

}  // namespace
}  // namespace glv::install
