// The `download` command's part file as POSIX systems see it: its permission bits (Windows
// keeps only the owner-write bit, which 0666 has), and a symbolic link planted in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cache/cache_fixture.h"
#include "cache/download.h"

namespace glv::cache {
namespace {

using testing::WriteFileOrDie;

class DownloadPosixTest : public CacheTest {};

TEST_F(DownloadPosixTest, PartFileIsCreatedWithPermission0666) {
  const std::string content = "PK\x03\x04 version two of the game";
  const records::Package pkg = PackageOf(content, ServePackage("/game.zip", content + "tail"));
  WriteFileOrDie(Path("release.json"), DocumentFor(pkg));
  ASSERT_EQ(Outcome(download(opts_, env_)), "download size does not match signed release");
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(Path("package.zip.part").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(DownloadPosixTest, NeverWritesThroughALinkAtThePartFile) {
  const std::string content = "PK\x03\x04 version two of the game";
  const records::Package pkg = PackageOf(content, ServePackage("/game.zip", content));
  WriteFileOrDie(Path("release.json"), DocumentFor(pkg));
  testing::TempDir elsewhere;
  const std::string victim = elsewhere.Sub("victim");
  WriteFileOrDie(victim, "the player's file");
  ASSERT_EQ(::symlink(victim.c_str(), Path("package.zip.part").c_str()), 0);
  ASSERT_EQ(Outcome(download(opts_, env_)), "ok");
  EXPECT_EQ(testing::ReadFileOrMissing(Path("package.zip")), content);
  EXPECT_EQ(testing::ReadFileOrMissing(victim), "the player's file");
}

}  // namespace
}  // namespace glv::cache
