// The `download` command's part file as POSIX systems see it: its permission bits (Windows
// keeps only the owner-write bit, which 0666 has).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cache/cache_fixture.h"
#include "cache/download.h"

namespace glv::cache {
namespace {

using testing::WriteFileOrDie;

class DownloadPosixTest : public CacheTest {};

TEST_F(DownloadPosixTest, PartFileIsCreatedWithPermission0666) {
  const std::string content = "PK\x03\x04 version two of the game";
  const release::Package pkg = PackageOf(content, ServePackage("/game.zip", content + "tail"));
  WriteFileOrDie(Path("release.json"), DocumentFor(pkg));
  ASSERT_EQ(Outcome(download(opts_, env_)), "download size does not match signed release");
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(Path("package.zip.part").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
}  // namespace glv::cache
