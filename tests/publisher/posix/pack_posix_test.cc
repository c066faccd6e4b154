// The publisher's tool's packing against what only POSIX systems put in a build's place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack.h"
#include "support/temp_dir.h"

namespace glv::pack {
namespace {

using glv::testing::TempDir;
using glv::testing::WriteFileOrDie;

TEST(WriteZipPosixTest, APipeInAListedFilesPlaceIsRefusedWithoutBlocking) {
  TempDir d;
  std::filesystem::create_directories(d.Sub("build"));
  WriteFileOrDie(d.Sub("build/Glenvarrow.pck"), "pack");
  const Result<std::vector<InputFile>> files = ListGameBuild(d.Sub("build"));
  ASSERT_TRUE(files.ok()) << files.error().message();
  ASSERT_EQ(::unlink(d.Sub("build/Glenvarrow.pck").c_str()), 0);
  ASSERT_EQ(::mkfifo(d.Sub("build/Glenvarrow.pck").c_str(), 0644), 0);
  const Status written = WriteZip(*files, d.Sub("out.zip"), "");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(),
            d.Sub("build/Glenvarrow.pck") + ": replaced since the build was listed");
}

}  // namespace
}  // namespace glv::pack
