// atomicWrite against a real temporary directory, with injected write and close failures.
#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace glv::platform {
namespace {

using testing::FaultyFileSystem;
using testing::FsOp;
using testing::PermissionOf;
using testing::ReadFileOrMissing;
using testing::TempDir;
using testing::WriteFileOrDie;

// Follows new content on its way through the sibling named path + ".tmp": it is written, flushed
// and closed there, and then renamed over the target. The target therefore holds either its old
// bytes or the complete new ones, and the failures staged here leave it as it was. What remains of
// the sibling depends on the outcome: it is gone after success, kept after a write, flush, close
// or rename failure, and replaced by the next call.
TEST(AtomicWriteTest, ReplacesTheWholeFileThroughTheTmpSibling) {
  TempDir dir;
  const std::string path = dir.Sub("release.json");
  FileSystem& fs = RealFileSystem();

  ASSERT_TRUE(atomicWrite(fs, path, "first, longer content").ok());
  EXPECT_EQ(ReadFileOrMissing(path), "first, longer content");
  EXPECT_EQ(PermissionOf(path), 0600u);

  ASSERT_TRUE(atomicWrite(fs, path, "second").ok());
  EXPECT_EQ(ReadFileOrMissing(path), "second");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // A left-over sibling from an earlier failure is replaced.
  WriteFileOrDie(path + ".tmp", "stale bytes from an interrupted write");
  // Empty content is valid input and gives an empty file; an absent file would read back as the
  // missing marker instead.
  ASSERT_TRUE(atomicWrite(fs, path, "").ok());
  EXPECT_EQ(ReadFileOrMissing(path), "");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// A link planted at the temporary sibling is replaced, never written through: the file it
// points to keeps its bytes.
TEST(AtomicWriteTest, NeverWritesThroughALinkAtTheTmpSibling) {
  TempDir dir;
  const std::string path = dir.Sub("release.json");
  WriteFileOrDie(dir.Sub("victim"), "the player's file");
  // Opening the sibling with plain truncation would follow this link and overwrite victim.
  ASSERT_EQ(::symlink(dir.Sub("victim").c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_TRUE(atomicWrite(RealFileSystem(), path, "signed release").ok());
  EXPECT_EQ(ReadFileOrMissing(path), "signed release");
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("victim")), "the player's file");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(AtomicWriteTest, RefusedRenameLeavesTheTargetAndKeepsTheNewBytesInTmp) {
  TempDir dir;
  const std::string path = dir.Sub("occupied");
  // A regular file cannot be renamed onto a directory, so the new bytes are written in full and
  // only the last step fails.
  std::filesystem::create_directories(path + "/child");
  const Status status = atomicWrite(RealFileSystem(), path, "new bytes");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message().find(path), std::string::npos) << status.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(path + "/child"));
  EXPECT_EQ(ReadFileOrMissing(path + ".tmp"), "new bytes");
}

TEST(AtomicWriteTest, MissingDirectoryIsNotCreated) {
  TempDir dir;
  const Status status = atomicWrite(RealFileSystem(), dir.Sub("missing/result.json"), "x");
  ASSERT_FALSE(status.ok());
  // The sibling belongs in the same directory as the target, so creating it already fails; no
  // parent is made to help it along.
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("missing")));
}

// A flush that fails must keep the new bytes from being published: after a power cut the
// renamed file could be empty.
TEST(AtomicWriteTest, FirstFailureOfWriteFlushAndCloseWinsAndTheTargetIsUntouched) {
  struct Case {
    const char* name;
    bool fail_write, fail_sync, fail_close;
    std::string error;
  };
  const Case cases[] = {
      {"write fails", true, false, false, "injected write failure"},
      {"flush fails", false, true, false, "injected flush failure"},
      {"close fails", false, false, true, "injected close failure"},
      {"write and close fail", true, false, true, "injected write failure"},
      {"flush and close fail", false, true, true, "injected flush failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("transaction.json");
    WriteFileOrDie(path, "previous");
    FaultyFileSystem fs(RealFileSystem());
    // Faults are tied to the sibling's path and to the first operation of that kind, so they
    // strike before the rename.
    if (c.fail_write) fs.FailNth(FsOp::kWrite, path + ".tmp", 1, "injected write failure");
    if (c.fail_sync) fs.FailNth(FsOp::kSync, path + ".tmp", 1, "injected flush failure");
    if (c.fail_close) fs.FailNth(FsOp::kClose, path + ".tmp", 1, "injected close failure");
    const Status status = atomicWrite(fs, path, "next");
    ASSERT_FALSE(status.ok());
    // With write and close both failing, the write's message must come back: a later close error
    // may not hide the earlier cause.
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_EQ(ReadFileOrMissing(path), "previous");
    EXPECT_TRUE(std::filesystem::exists(path + ".tmp"));
  }
}

}  // namespace
}  // namespace glv::platform
