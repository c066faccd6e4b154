// The POSIX file system's behaviours that the install logic relies on.
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/path.h"
#include "platform/process.h"
#include "support/posix/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace glv::platform {
namespace {

using glv::testing::FifoWatchdog;
using glv::testing::PermissionOf;
using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::WriteFileOrDie;

// What the updater and the game's library open by name is a regular file, or refused with
// the one message: a FIFO there never blocks them, a directory or device is never read.
TEST(FileSystem, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.Sub("fifo").c_str(), dir.Sub("link to fifo").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.Sub("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/dev/null", dir.Sub("device").c_str()), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.Sub("socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    const char* name;
    const char* op;
    std::function<Status(const std::string&)> open;
  } openers[] = {
      {"read", "open", [&](const std::string& p) { return fs.OpenRead(p).status(); }},
      {"truncate", "open",
       [&](const std::string& p) { return fs.OpenWrite(p, CreateMode::kTruncate, 0600).status(); }},
      {"copy from", "open", [&](const std::string& p) { return fs.Copy(p, dir.Sub("copy")); }},
      {"read whole", "open", [&](const std::string& p) { return ReadWholeFile(fs, p).status(); }},
      {"sync", "sync", [&](const std::string& p) { return fs.SyncFile(p); }},
      {"hold", "open", [&](const std::string& p) { return RealProcesses().Hold(p).status(); }},
  };
  for (const char* thing : {"fifo", "link to fifo", "dir", "device", "socket"}) {
    for (const auto& opener : openers) {
      SCOPED_TRACE(std::string(thing) + ", " + opener.name);
      // Writing opens refuse a directory in the system's own words.
      if (std::string_view(thing) == "dir" && std::string_view(opener.name) == "truncate") {
        continue;
      }
      FifoWatchdog watchdog(dir.Sub("fifo"));
      const Status opened = opener.open(dir.Sub(thing));
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().message(),
                std::string(opener.op) + " " + dir.Sub(thing) + ": not a regular file");
      EXPECT_EQ(ReadFileOrMissing(dir.Sub("copy")), "<missing>");
    }
  }
  // The lock file too (a link there is refused before it is looked at).
  for (const char* thing : {"fifo", "socket"}) {
    SCOPED_TRACE(std::string(thing) + ", lock");
    FifoWatchdog watchdog(dir.Sub("fifo"));
    Result<std::unique_ptr<FileLock>> lock = TryLockFile(dir.Sub(thing));
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().message(), "lock " + dir.Sub(thing) + ": not a regular file");
  }
  ::close(listener);
}

TEST(FileSystem, ExclusiveCreateRefusesAnythingThere) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("file"), "old");
  ASSERT_EQ(::symlink(dir.Sub("elsewhere").c_str(), dir.Sub("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.Sub("dir").c_str(), 0755), 0);
  for (const char* name : {"file", "dangling", "dir"}) {
    SCOPED_TRACE(name);
    auto opened = fs.OpenWrite(dir.Sub(name), CreateMode::kExclusive, 0600);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), "open " + dir.Sub(name) + ": file exists");
  }
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("elsewhere")), "<missing>");  // link not followed
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("file")), "old");
}

// The updater's own workspace files are created this way: whatever is planted at the path is
// replaced, and the file a link points to is never written.
TEST(FileSystem, ReplaceCreateNeverWritesThroughALink) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("victim"), "the player's file");
  ASSERT_EQ(::symlink(dir.Sub("victim").c_str(), dir.Sub("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Sub("elsewhere").c_str(), dir.Sub("dangling").c_str()), 0);
  WriteFileOrDie(dir.Sub("file"), "an older, longer content");
  for (const char* name : {"link", "dangling", "file", "new"}) {
    SCOPED_TRACE(name);
    auto opened = fs.OpenWrite(dir.Sub(name), CreateMode::kReplace, 0600);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    ASSERT_TRUE((*opened)->Write("written", 7).ok());
    ASSERT_TRUE((*opened)->Close().ok());
    struct stat st;
    ASSERT_EQ(::lstat(dir.Sub(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFileOrMissing(dir.Sub(name)), "written");
    EXPECT_EQ(PermissionOf(dir.Sub(name)), 0600u);
  }
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("victim")), "the player's file");
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("elsewhere")), "<missing>");

  ASSERT_EQ(::mkdir(dir.Sub("dir").c_str(), 0755), 0);
  EXPECT_FALSE(fs.OpenWrite(dir.Sub("dir"), CreateMode::kReplace, 0600).ok());
}

// Runs `work` on a thread with a 128 KiB stack, far less than the 1 MiB that Windows gives
// a program's main thread, so that recursion per directory level would overflow it.
void OnSmallStack(std::function<void()> work) {
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, 128 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(::pthread_create(&thread, &attr, run, &work), 0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attr);
}

TEST(FileSystem, DeepTreesAreMadeAndRemovedOnASmallStack) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  // As deep as a path of the system's length limit allows.
  std::string deep = dir.Sub("top");
  while (deep.size() + 2 < 4000) deep += "/a";
  Status made, removed;
  OnSmallStack([&] { made = fs.MakeDirAll(deep, 0755); });
  ASSERT_TRUE(made.ok()) << made.error().message();
  WriteFileOrDie(deep + "/f", "x");
  WriteFileOrDie(dir.Sub("top/a/g"), "y");
  OnSmallStack([&] { removed = fs.RemoveAll(dir.Sub("top")); });
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_EQ(*fs.Exists(dir.Sub("top"), Follow::kNoLinks), false);

  // A name far past the length limit fails with the system's error, in one pass.
  std::string too_long = dir.Sub("b");
  for (int i = 0; i < 32000; ++i) too_long += "/a";
  OnSmallStack([&] { made = fs.MakeDirAll(too_long, 0755); });
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().message().ends_with(": file name too long")) << made.error().message();
  OnSmallStack([&] { removed = fs.RemoveAll(dir.Sub("b")); });
  EXPECT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_EQ(*fs.Exists(dir.Sub("b"), Follow::kNoLinks), false);
}

TEST(FileSystem, WriteTruncatesAndReadsBack) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("f"), "a much longer old content");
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
  EXPECT_EQ(std::string(buf, *n), "ew");
  EXPECT_EQ(*(*r)->Size(), 3);
}

TEST(FileSystem, DirectoriesAndLookups) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  ASSERT_TRUE(fs.MakeDirAll(dir.Sub("a/b/c"), 0700).ok());
  EXPECT_TRUE(fs.MakeDirAll(dir.Sub("a/b"), 0700).ok());
  EXPECT_EQ(PermissionOf(dir.Sub("a/b/c")), 0700u);
  EXPECT_FALSE(fs.MakeDir(dir.Sub("a"), 0700).ok());

  WriteFileOrDie(dir.Sub("plain"), "x");
  Status over_file = fs.MakeDirAll(dir.Sub("plain/sub"), 0755);
  ASSERT_FALSE(over_file.ok());
  EXPECT_EQ(over_file.error().message(), "mkdir " + dir.Sub("plain") + ": not a directory");

  EXPECT_EQ(*fs.Exists(dir.Sub("plain"), Follow::kLinks), true);
  EXPECT_EQ(*fs.Exists(dir.Sub("missing"), Follow::kLinks), false);
  // A file used as a directory is a failure of the look-up, not an absence.
  EXPECT_FALSE(fs.Exists(dir.Sub("plain/x"), Follow::kNoLinks).ok());
  ASSERT_EQ(::symlink("nowhere", dir.Sub("link").c_str()), 0);
  EXPECT_EQ(*fs.Exists(dir.Sub("link"), Follow::kNoLinks), true);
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
  Result<std::string> base = fs.Resolve(dir.path());
  EXPECT_EQ(*resolved, *base + "/real/Glenvarrow.exe");
  EXPECT_FALSE(fs.Resolve(dir.Sub("missing")).ok());
  EXPECT_TRUE(fs.ExecutablePath().ok());
}

// Flushing by path: a file written and closed earlier, through links; a directory's entries.
// What does not fit is an error that names the path.
TEST(FileSystem, SyncsFilesAndDirectoriesByPath) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  ASSERT_EQ(::mkdir(dir.Sub("d").c_str(), 0755), 0);
  WriteFileOrDie(dir.Sub("d/f"), "x");
  ASSERT_EQ(::symlink(dir.Sub("d/f").c_str(), dir.Sub("link").c_str()), 0);
  for (const char* name : {"d/f", "link"}) {
    SCOPED_TRACE(name);
    Status s = fs.SyncFile(dir.Sub(name));
    EXPECT_TRUE(s.ok()) << s.error().message();
  }
  EXPECT_TRUE(fs.SyncDirectory(dir.Sub("d")).ok());
  EXPECT_EQ(fs.SyncFile(dir.Sub("missing")).error().message(),
            "sync " + dir.Sub("missing") + ": no such file or directory");
  EXPECT_EQ(fs.SyncDirectory(dir.Sub("d/f")).error().message(),
            "sync " + dir.Sub("d/f") + ": not a directory");
}

TEST(FileSystem, NamesWithANulByteAreRefused) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  ASSERT_EQ(::mkdir(dir.Sub("a").c_str(), 0755), 0);
  const std::string cut = dir.Sub("a") + std::string(1, '\0') + "/b";
  EXPECT_FALSE(fs.OpenWrite(cut, CreateMode::kExclusive, 0600).ok());
  EXPECT_FALSE(fs.MakeDirAll(cut, 0755).ok());
  EXPECT_FALSE(fs.Exists(cut, Follow::kNoLinks).ok());
  EXPECT_FALSE(fs.RemoveAll(cut).ok());
  EXPECT_EQ(*fs.Exists(dir.Sub("a"), Follow::kNoLinks), true);
}

// The backups of an install: a second name of the file (a link at the path is given the
// second name itself, never its target), else an exclusive copy with the file's bytes and
// permission. Neither ever takes a name that is there, nor writes through a link.
TEST(FileSystem, LinkAndCopyMakeANewNameOnly) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("game"), "previous game");
  ASSERT_EQ(::chmod(dir.Sub("game").c_str(), 0751), 0);
  ASSERT_EQ(::symlink(dir.Sub("game").c_str(), dir.Sub("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Sub("elsewhere").c_str(), dir.Sub("dangling").c_str()), 0);
  WriteFileOrDie(dir.Sub("taken"), "someone's");

  Result<bool> linked = fs.Link(dir.Sub("game"), dir.Sub("second"));
  ASSERT_TRUE(linked.ok()) << linked.error().message();
  EXPECT_TRUE(*linked);
  EXPECT_EQ(fs.SameFile(dir.Sub("game"), dir.Sub("second")).value(), true);
  ASSERT_TRUE(fs.Link(dir.Sub("link"), dir.Sub("second link")).ok());
  struct stat st;
  ASSERT_EQ(::lstat(dir.Sub("second link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  ASSERT_TRUE(fs.Copy(dir.Sub("link"), dir.Sub("copy")).ok());
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("copy")), "previous game");
  EXPECT_EQ(PermissionOf(dir.Sub("copy")), 0751u);
  EXPECT_EQ(fs.SameFile(dir.Sub("game"), dir.Sub("copy")).value(), false);
  Result<bool> same = SameContent(fs, dir.Sub("game"), dir.Sub("copy"));
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_TRUE(*same);

  for (const char* name : {"taken", "dangling", "second"}) {
    SCOPED_TRACE(name);
    Result<bool> refused = fs.Link(dir.Sub("game"), dir.Sub(name));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "link " + dir.Sub("game") + " " + dir.Sub(name) + ": file exists");
    Status not_copied = fs.Copy(dir.Sub("game"), dir.Sub(name));
    ASSERT_FALSE(not_copied.ok());
    EXPECT_EQ(not_copied.error().message(), "open " + dir.Sub(name) + ": file exists");
  }
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("taken")), "someone's");
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("elsewhere")), "<missing>");
  // One name is no second name, even of itself.
  EXPECT_EQ(fs.SameFile(dir.Sub("copy"), dir.Sub("copy")).value(), false);
}

}  // namespace
}  // namespace glv::platform
