// The Windows file system's behaviours that the install logic relies on: long and non-ASCII
// paths, exclusive and replacing creation, the read-only attribute, deep trees, a rename that
// waits for another process's brief hold on the file, and no device or pipe read as a file.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/win32/wide.h"
#include "support/temp_dir.h"

namespace glv::platform {
namespace {

using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::WriteFileOrDie;

// A directory path of more than 300 characters with Latin, Cyrillic and CJK names in it.
std::string LongUnicodeDir(const TempDir& dir) {
  std::string path = dir.Sub("Zoë");
  for (int i = 0; path.size() < 300; ++i) {
    path = JoinPath(path, "Пользователь 用户 " + std::to_string(i));
  }
  return path;
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win32::ApiPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// What is no file on a disk is refused with the one message wherever a file is opened by
// name: a device ("NUL" in any directory is the null device) and a named pipe, whose reads
// would wait for its server for good.
TEST(FileSystemWin32, WhatIsNoFileOnADiskIsRefused) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  const std::string pipe = "\\\\.\\pipe\\glv-test-" + std::to_string(GetCurrentProcessId());
  const struct {
    const char* name;
    const char* op;
    std::function<Status(const std::string&)> open;
  } openers[] = {
      {"read", "open", [&](const std::string& p) { return fs.OpenRead(p).status(); }},
      {"read whole", "open", [&](const std::string& p) { return ReadWholeFile(fs, p).status(); }},
      {"truncate", "open",
       [&](const std::string& p) { return fs.OpenWrite(p, CreateMode::kTruncate, 0600).status(); }},
      {"copy from", "open", [&](const std::string& p) { return fs.Copy(p, dir.Sub("copy")); }},
      {"sync", "sync", [&](const std::string& p) { return fs.SyncFile(p); }},
      {"lock", "lock", [&](const std::string& p) { return TryLockFile(p).status(); }},
      {"hold", "open", [&](const std::string& p) { return RealProcesses().Hold(p).status(); }},
  };
  for (const std::string& thing : {dir.Sub("NUL"), pipe}) {
    for (const auto& opener : openers) {
      SCOPED_TRACE(thing + ", " + opener.name);
      // A fresh instance of the pipe for each client, its server never reading or writing.
      HANDLE server = CreateNamedPipeW(win32::Wide(pipe).c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                       4096, 0, nullptr);
      ASSERT_NE(server, INVALID_HANDLE_VALUE);
      const Status opened = opener.open(thing);
      CloseHandle(server);
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().message(),
                std::string(opener.op) + " " + thing + ": not a regular file");
      EXPECT_EQ(ReadFileOrMissing(dir.Sub("copy")), "<missing>");
    }
  }
}

TEST(FileSystemWin32, LongUnicodePathsRoundTrip) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  const std::string deep = LongUnicodeDir(dir);
  ASSERT_TRUE(fs.MakeDirAll(deep, 0700).ok());
  const std::string file = JoinPath(deep, "Glenvarrow.exe");
  auto w = fs.OpenWrite(file, CreateMode::kExclusive, 0600);
  ASSERT_TRUE(w.ok()) << w.error().message();
  ASSERT_TRUE((*w)->Write("game", 4).ok());
  ASSERT_TRUE((*w)->Sync().ok());
  ASSERT_TRUE((*w)->Close().ok());
  EXPECT_EQ(*ReadWholeFile(fs, file), "game");

  Result<std::string> resolved = fs.Resolve(file);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_FALSE(resolved->starts_with("\\\\?\\")) << *resolved;
  EXPECT_EQ(BaseName(*resolved), "Glenvarrow.exe");
  EXPECT_EQ(*fs.Resolve(*resolved), *resolved);

  const std::string moved = JoinPath(deep, "Glenvarrow.pck");
  ASSERT_TRUE(fs.RenameDurably(file, moved).ok());
  EXPECT_EQ(*fs.Exists(file, Follow::kNoLinks), false);
  EXPECT_EQ(*fs.Exists(moved, Follow::kLinks), true);
  Result<std::string> temp = fs.MakeTempDir(deep, ".glenvarrow-update-", 0700);
  ASSERT_TRUE(temp.ok()) << temp.error().message();

  ASSERT_TRUE(fs.RemoveAll(dir.Sub("Zoë")).ok());
  EXPECT_EQ(*fs.Exists(dir.Sub("Zoë"), Follow::kNoLinks), false);
}

TEST(FileSystemWin32, CreateModes) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("file"), "old");
  ASSERT_TRUE(fs.MakeDir(dir.Sub("dir"), 0755).ok());
  for (const char* name : {"file", "dir"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs.OpenWrite(dir.Sub(name), CreateMode::kExclusive, 0600).ok());
  }
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("file")), "old");

  // Without the owner-write bit the file is created read-only, yet written through the
  // handle that created it; replacing creation removes such a file like any other.
  auto ro = fs.OpenWrite(dir.Sub("ro"), CreateMode::kExclusive, 0400);
  ASSERT_TRUE(ro.ok());
  ASSERT_TRUE((*ro)->Write("x", 1).ok());
  ASSERT_TRUE((*ro)->Close().ok());
  EXPECT_TRUE(IsReadOnly(dir.Sub("ro")));
  auto replaced = fs.OpenWrite(dir.Sub("ro"), CreateMode::kReplace, 0600);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  ASSERT_TRUE((*replaced)->Write("new", 3).ok());
  ASSERT_TRUE((*replaced)->Close().ok());
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("ro")), "new");
  EXPECT_FALSE(IsReadOnly(dir.Sub("ro")));
  EXPECT_FALSE(fs.OpenWrite(dir.Sub("dir"), CreateMode::kReplace, 0600).ok());

  auto t = fs.OpenWrite(dir.Sub("file"), CreateMode::kTruncate, 0600);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE((*t)->Close().ok());
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("file")), "");
}

TEST(FileSystemWin32, LookupsAndPaths) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("plain"), "x");
  EXPECT_EQ(*fs.Exists(dir.Sub("missing"), Follow::kLinks), false);
  EXPECT_EQ(*fs.Exists(dir.Sub("missing\\deeper"), Follow::kNoLinks), false);
  EXPECT_EQ(*fs.Exists(dir.Sub("plain"), Follow::kNoLinks), true);
  EXPECT_FALSE(fs.MakeDirAll(dir.Sub("plain\\sub"), 0755).ok());
  EXPECT_FALSE(fs.MakeDir(dir.Sub("plain"), 0755).ok());
  EXPECT_FALSE(fs.Resolve(dir.Sub("missing")).ok());

  Result<std::string> exe = fs.ExecutablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_TRUE(exe->ends_with(".exe")) << *exe;
  Result<std::string> abs = fs.Absolute("x\\..\\y/");
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(BaseName(*abs), "y");
  EXPECT_EQ(abs->find('/'), std::string::npos) << *abs;
  EXPECT_EQ(*fs.Absolute("C:/a//b/."), "C:\\a\\b");
}

// GetFullPathNameW fails without an error code for a name that Windows trims to nothing; no
// such failure may read "the operation completed successfully".
TEST(FileSystemWin32, FailuresWithoutAnErrorCodeNeverReadAsSuccess) {
  EXPECT_EQ(win32::SystemMessage(ERROR_SUCCESS), "failed without an error code");
  EXPECT_EQ(win32::SystemMessage(ERROR_FILE_NOT_FOUND).find("success"), std::string::npos);
  for (const char* name : {" ", "  "}) {
    SCOPED_TRACE(std::string("\"") + name + "\"");
    SetLastError(ERROR_FILE_NOT_FOUND);  // a stale code from an earlier call is not the reason
    const Result<std::string> abs = RealFileSystem().Absolute(name);
    ASSERT_FALSE(abs.ok()) << *abs;
    EXPECT_EQ(abs.error().message(),
              "abs " + std::string(name) + ": " + win32::SystemMessage(ERROR_INVALID_NAME));
  }
}

// A tree of hundreds of levels, far beyond MAX_PATH, with a read-only file at the bottom.
// (Wine walks every level of a path on each call, so the depth stays moderate here.)
TEST(FileSystemWin32, DeepTreesAreMadeAndRemoved) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  std::string deep = dir.Sub("deep");
  while (deep.size() < 1000) deep += "\\d";
  ASSERT_TRUE(fs.MakeDirAll(deep, 0755).ok());
  auto w = fs.OpenWrite(JoinPath(deep, "f"), CreateMode::kExclusive, 0400);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->Close().ok());
  ASSERT_TRUE(fs.RemoveAll(dir.Sub("deep")).ok());
  EXPECT_EQ(*fs.Exists(dir.Sub("deep"), Follow::kNoLinks), false);
  EXPECT_TRUE(fs.RemoveAll(dir.Sub("deep")).ok());  // absent counts as removed
}

// Read goes on from where it stopped, whatever ReadAt read in between, and both end at the
// end of the file with 0.
TEST(FileSystemWin32, ReadAndReadAtKeepTheirOwnPositions) {
  TempDir dir;
  WriteFileOrDie(dir.Sub("f"), "0123456789");
  auto r = RealFileSystem().OpenRead(dir.Sub("f"));
  ASSERT_TRUE(r.ok());
  std::string got;
  char buf[4];
  for (int64_t at : {6, 0, 2}) {
    SCOPED_TRACE(at);
    Result<size_t> n = (*r)->Read(buf, 3);
    ASSERT_TRUE(n.ok());
    got.append(buf, *n);
    Result<size_t> m = (*r)->ReadAt(at, buf, 4);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(std::string(buf, *m), std::string("0123456789").substr(at, 4));
  }
  EXPECT_EQ(got, "012345678");
  EXPECT_EQ(*(*r)->Read(buf, 4), 1u);
  EXPECT_EQ(*(*r)->Read(buf, 4), 0u);
  EXPECT_EQ(*(*r)->ReadAt(10, buf, 4), 0u);
  EXPECT_EQ(*(*r)->ReadAt(20, buf, 4), 0u);
}

TEST(FileSystemWin32, SyncsFilesByPath) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("f"), "x");
  Status synced = fs.SyncFile(dir.Sub("f"));
  EXPECT_TRUE(synced.ok()) << synced.error().message();
  EXPECT_TRUE(fs.SyncDirectory(dir.path()).ok());
  Status missing = fs.SyncFile(dir.Sub("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("sync " + dir.Sub("missing") + ": "))
      << missing.error().message();
}

// A virus scanner opening a freshly extracted file without sharing it for deletion: the
// rename waits for it to let go instead of failing at once.
TEST(FileSystemWin32, RenameWaitsForABriefHold) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("new.exe"), "new");
  WriteFileOrDie(dir.Sub("old.exe"), "old");
  HANDLE held = CreateFileW(win32::Wide(dir.Sub("new.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Without the retry the rename fails at once while the handle is open.
  ASSERT_FALSE(MoveFileExW(win32::Wide(dir.Sub("new.exe")).c_str(),
                           win32::Wide(dir.Sub("old.exe")).c_str(), MOVEFILE_REPLACE_EXISTING));
  std::thread scanner([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the scanner's look
    CloseHandle(held);
  });
  Status renamed = fs.Rename(dir.Sub("new.exe"), dir.Sub("old.exe"));
  scanner.join();
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("old.exe")), "new");
}

// The backups of an install: a second name of the file, except for a read-only file (its
// attribute belongs to the file, so a rename over one name would clear it for the backup too),
// which gets an exclusive copy that keeps the attribute; and a game file that is read-only is
// still replaced by a rename over it, as its owner may remove it.
TEST(FileSystemWin32, LinkCopyAndReplacingAReadOnlyFile) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  WriteFileOrDie(dir.Sub("game.pck"), "pack");
  Result<bool> linked = fs.Link(dir.Sub("game.pck"), dir.Sub("pack second"));
  ASSERT_TRUE(linked.ok()) << linked.error().message();
  EXPECT_TRUE(*linked);
  EXPECT_EQ(fs.SameFile(dir.Sub("game.pck"), dir.Sub("pack second")).value(), true);

  WriteFileOrDie(dir.Sub("game.exe"), "previous game");
  ASSERT_TRUE(
      SetFileAttributesW(win32::ApiPath(dir.Sub("game.exe")).c_str(), FILE_ATTRIBUTE_READONLY));
  WriteFileOrDie(dir.Sub("taken"), "someone's");

  linked = fs.Link(dir.Sub("game.exe"), dir.Sub("second"));
  ASSERT_TRUE(linked.ok()) << linked.error().message();
  EXPECT_FALSE(*linked);
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("second")), "<missing>");
  Status copied = fs.Copy(dir.Sub("game.exe"), dir.Sub("copy"));
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("copy")), "previous game");
  EXPECT_TRUE(IsReadOnly(dir.Sub("copy")));
  EXPECT_EQ(fs.SameFile(dir.Sub("game.exe"), dir.Sub("copy")).value(), false);
  EXPECT_FALSE(fs.Link(dir.Sub("game.pck"), dir.Sub("taken")).ok());
  EXPECT_FALSE(fs.Copy(dir.Sub("game.exe"), dir.Sub("taken")).ok());
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("taken")), "someone's");

  WriteFileOrDie(dir.Sub("new.exe"), "new game");
  Status replaced = fs.RenameDurably(dir.Sub("new.exe"), dir.Sub("game.exe"));
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("game.exe")), "new game");
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("copy")), "previous game");
  EXPECT_TRUE(IsReadOnly(dir.Sub("copy")));
}

}  // namespace
}  // namespace glv::platform
