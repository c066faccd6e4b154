// The POSIX file system's behaviours that the install logic relies on.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path.h"
#include "support/temp_dir.h"

namespace glv::platform {
namespace {

using glv::testing::PermissionOf;
using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::WriteFileOrDie;

// Runs the real file system in a fresh temporary directory per test, so the expectations cover
// actual system calls, exact error texts and permission bits. Scenes are mostly set up with raw
// POSIX calls and test helpers, and many results are checked with those helpers too, independently
// of the interface under test. An ASSERT stops a test where later lines would build on a failed
// step, while an EXPECT lets the rest run.
TEST(FileSystem, ExclusiveCreateRefusesAnythingThere) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("file"), "old");
  ASSERT_EQ(::symlink(dir.Sub("elsewhere").c_str(), dir.Sub("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.Sub("dir").c_str(), 0755), 0);
  // The dangling link is the telling case: a look-up that follows links would call the name free,
  // yet exclusive creation must still refuse it.
  for (const char* name : {"file", "dangling", "dir"}) {
    SCOPED_TRACE(name);
    auto opened = fs.OpenWrite(dir.Sub(name), CreateMode::kExclusive, 0600);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), "open " + dir.Sub(name) + ": file exists");
  }
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("elsewhere")), "<missing>");  // link not followed
  // A refused open must not have truncated the file on its way.
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("file")), "old");
}

TEST(FileSystem, WriteTruncatesAndReadsBack) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("f"), "a much longer old content");
  // The old content has 25 bytes and the new one 3, so a missing truncation would show as a
  // leftover tail.
  auto w = fs.OpenWrite(dir.Sub("f"), CreateMode::kTruncate, 0600);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->Write("new", 3).ok());
  ASSERT_TRUE((*w)->Close().ok());
  Result<std::string> back = ReadWholeFile(fs, dir.Sub("f"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "new");

  auto r = fs.OpenRead(dir.Sub("f"));
  ASSERT_TRUE(r.ok());
  char buf[2];
  Result<size_t> n = (*r)->ReadAt(1, buf, 2);
  ASSERT_TRUE(n.ok());
  // Two bytes from offset 1 of "new" are "ew"; buf has no terminator, so the count read sets the
  // string's length.
  EXPECT_EQ(std::string(buf, *n), "ew");
  EXPECT_EQ(*(*r)->Size(), 3);
}

TEST(FileSystem, DirectoriesAndLookups) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  ASSERT_TRUE(fs.MakeDirAll(dir.Sub("a/b/c"), 0700).ok());
  // Directories that exist count as success here, whereas MakeDir below fails on a name that is
  // taken.
  EXPECT_TRUE(fs.MakeDirAll(dir.Sub("a/b"), 0700).ok());
  EXPECT_EQ(PermissionOf(dir.Sub("a/b/c")), 0700u);
  EXPECT_FALSE(fs.MakeDir(dir.Sub("a"), 0700).ok());

  WriteFileOrDie(dir.Sub("plain"), "x");
  Status over_file = fs.MakeDirAll(dir.Sub("plain/sub"), 0755);
  ASSERT_FALSE(over_file.ok());
  // The message names plain, the ancestor in the way, not the requested plain/sub.
  EXPECT_EQ(over_file.error().message(), "mkdir " + dir.Sub("plain") + ": not a directory");

  EXPECT_EQ(*fs.Exists(dir.Sub("plain"), Follow::kLinks), true);
  EXPECT_EQ(*fs.Exists(dir.Sub("missing"), Follow::kLinks), false);
  // A file used as a directory is a failure of the look-up, not an absence.
  EXPECT_FALSE(fs.Exists(dir.Sub("plain/x"), Follow::kNoLinks).ok());
  ASSERT_EQ(::symlink("nowhere", dir.Sub("link").c_str()), 0);
  EXPECT_EQ(*fs.Exists(dir.Sub("link"), Follow::kNoLinks), true);
  // Same link, opposite answer: its target does not exist.
  EXPECT_EQ(*fs.Exists(dir.Sub("link"), Follow::kLinks), false);

  Result<std::string> temp = fs.MakeTempDir(dir.path(), ".glenvarrow-update-", 0700);
  ASSERT_TRUE(temp.ok());
  std::string suffix = BaseName(*temp).substr(std::string(".glenvarrow-update-").size());
  EXPECT_FALSE(suffix.empty());
  EXPECT_EQ(suffix.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(PermissionOf(*temp), 0700u);

  ASSERT_TRUE(fs.RemoveAll(dir.Sub("a")).ok());
  EXPECT_EQ(*fs.Exists(dir.Sub("a"), Follow::kNoLinks), false);
  EXPECT_TRUE(fs.RemoveAll(dir.Sub("a")).ok());  // absent counts as removed
  EXPECT_TRUE(fs.Remove(dir.Sub("link")).ok());
}

TEST(FileSystem, AbsoluteAndResolve) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*fs.Absolute("x/../y/"), JoinPath(cwd, "y"));
  EXPECT_EQ(*fs.Absolute("/a//b/."), "/a/b");

  ASSERT_EQ(::mkdir(dir.Sub("real").c_str(), 0755), 0);
  WriteFileOrDie(dir.Sub("real/Glenvarrow.exe"), "");
  ASSERT_EQ(::symlink(dir.Sub("real/Glenvarrow.exe").c_str(), dir.Sub("game").c_str()), 0);
  Result<std::string> resolved = fs.Resolve(dir.Sub("game"));
  ASSERT_TRUE(resolved.ok());
  // The temporary directory's own path may run through a link, so the expected path starts from
  // its resolved form.
  Result<std::string> base = fs.Resolve(dir.path());
  EXPECT_EQ(*resolved, *base + "/real/Glenvarrow.exe");
  EXPECT_FALSE(fs.Resolve(dir.Sub("missing")).ok());
  EXPECT_TRUE(fs.ExecutablePath().ok());
}

TEST(FileSystem, NamesWithANulByteAreRefused) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  ASSERT_EQ(::mkdir(dir.Sub("a").c_str(), 0755), 0);
  // A C string ends at the NUL, so passed on unchecked this name would mean the existing directory
  // a, and RemoveAll would delete the wrong tree; the last line checks that a survived.
  const std::string cut = dir.Sub("a") + std::string(1, '\0') + "/b";
  EXPECT_FALSE(fs.OpenWrite(cut, CreateMode::kExclusive, 0600).ok());
  EXPECT_FALSE(fs.MakeDirAll(cut, 0755).ok());
  EXPECT_FALSE(fs.Exists(cut, Follow::kNoLinks).ok());
  EXPECT_FALSE(fs.RemoveAll(cut).ok());
  EXPECT_EQ(*fs.Exists(dir.Sub("a"), Follow::kNoLinks), true);
}

}  // namespace
}  // namespace glv::platform
