// Windows processes: the arguments that a started program receives, waiting, killing and the
// process query.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include "base/windows_args.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/win32/wide.h"
#include "support/install_layout.h"
#include "support/temp_dir.h"

namespace glv::platform {
namespace {

using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::Utf8Path;
using glv::testing::WriteFileOrDie;

// Arguments that a careless command line would mangle.
const std::vector<std::string> kTrickyArgs = {
    "--",
    "C:\\Users\\John Smith\\AppData\\Local\\Glenvarrow\\update\\healthy",
    "",
    "trailing\\",
    "dir with space\\",
    "dir with two\\\\",
    "say \"hi\"",
    "\"",
    "back\\\"slash",
    "C:\\Users\\Zoë\\Пользователь\\用户",
};

// The stand-in game, copied into `dir`: with no configuration it logs its arguments and exits.
std::string StandIn(const TempDir& dir) {
  const std::string game = dir.Sub("game.exe");
  std::filesystem::copy_file(Utf8Path(GLV_GLENVARROW_STANDIN_GAME_PATH), Utf8Path(game));
  WriteFileOrDie(dir.Sub("standin.cfg"), "linger 60000\n");
  return game;
}

TEST(ProcessWin32, CommandLineSplitsBackIntoTheArguments) {
  const std::string line = WindowsCommandLine("C:\\Games\\Glenvarrow.exe", kTrickyArgs);
  int count = 0;
  wchar_t** split = CommandLineToArgvW(win32::Wide(line).c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> got;
  for (int i = 1; i < count; ++i) got.push_back(win32::Utf8(split[i]));
  LocalFree(split);
  EXPECT_EQ(got, kTrickyArgs) << line;
}

TEST(ProcessWin32, StartedProgramReceivesExactlyTheArguments) {
  TempDir dir;
  const std::string game = StandIn(dir);
  auto started = RealProcesses().Start(game, kTrickyArgs);
  ASSERT_TRUE(started.ok()) << started.error().message();
  Result<uint32_t> code = (*started)->Wait();
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("standin.log")), glv::testing::LogLine(kTrickyArgs) + "\n");
}

// A held program can be read and started, but not replaced, renamed, written or deleted
// until it is let go: the bytes that were read are the ones that run.
TEST(ProcessWin32, HeldProgramCannotBeSwappedBeforeItStarts) {
  TempDir dir;
  const std::string game = StandIn(dir);
  const std::string planted = dir.Sub("planted.exe");
  WriteFileOrDie(planted, "not a program");
  const std::wstring wide_game = win32::Wide(game);
  const std::wstring wide_planted = win32::Wide(planted);

  Result<std::unique_ptr<HeldProgram>> held = RealProcesses().Hold(game);
  ASSERT_TRUE(held.ok()) << held.error().message();
  char head[2] = {};
  Result<size_t> got = (*held)->Bytes().ReadAt(0, head, sizeof head);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::string(head, *got), "MZ");
  EXPECT_FALSE(MoveFileExW(wide_planted.c_str(), wide_game.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(MoveFileExW(wide_game.c_str(), win32::Wide(dir.Sub("moved.exe")).c_str(), 0));
  EXPECT_FALSE(DeleteFileW(wide_game.c_str()));
  HANDLE writer = CreateFileW(wide_game.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  Result<std::unique_ptr<Process>> started = (*held)->Start({"held"});
  ASSERT_TRUE(started.ok()) << started.error().message();
  Result<uint32_t> code = (*started)->Wait();
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(ReadFileOrMissing(dir.Sub("standin.log")), "held\n");

  held->reset();
  EXPECT_TRUE(MoveFileExW(wide_planted.c_str(), wide_game.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFileOrMissing(game), "not a program");
}

// Once restricted, the search for a library by name leaves out the current directory (and
// the program's): a library planted there, found before, is not loaded; the system's are.
TEST(ProcessWin32, RestrictedLibrarySearchLooksInTheSystemDirectoryOnly) {
  TempDir dir;
  for (const char* name : {"glvplanted1.dll", "glvplanted2.dll"}) {
    std::filesystem::copy_file(Utf8Path(GLV_HOST_DLL_PATH), Utf8Path(dir.Sub(name)));
  }
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(Utf8Path(dir.path()));
  HMODULE before = LoadLibraryW(L"glvplanted1.dll");
  EXPECT_NE(before, nullptr);
  if (before != nullptr) FreeLibrary(before);

  RestrictLibrarySearch();
  HMODULE after = LoadLibraryW(L"glvplanted2.dll");
  EXPECT_EQ(after, nullptr);
  if (after != nullptr) FreeLibrary(after);
  EXPECT_NE(LoadLibraryW(L"version.dll"), nullptr);
  std::filesystem::current_path(cwd);
}

// A second copy of the game that runs from one of the files asked about is found, by its
// process id and its program's file name, whatever the letter case of the path asked; a file
// that nothing runs and a missing file find nobody. (This test's own program is not asked
// about: other tests run it at the same time.) (Wine's
// Restart Manager answers nobody; the walk over the running programs finds the game there.)
TEST(ProcessWin32, FileUsersFindsAProgramThatRunsOneOfTheFiles) {
  TempDir dir;
  const std::string game = StandIn(dir);
  // Runs until killed: it waits for a marker that never comes.
  WriteFileOrDie(dir.Sub("standin.cfg"), "ready " + dir.Sub("never") + "\nlinger 60000\n");
  WriteFileOrDie(dir.Sub("Glenvarrow.pck"), "pack");
  Processes& processes = RealProcesses();
  EXPECT_EQ(processes.FileUsers({dir.Sub("Glenvarrow.pck"), dir.Sub("missing.exe")}),
            std::vector<FileUser>{});

  Result<std::unique_ptr<Process>> running = processes.Start(game, {});
  ASSERT_TRUE(running.ok()) << running.error().message();
  std::string upper = game;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<FileUser> expected = {{.pid = (*running)->Id(), .program = "game.exe"}};
  EXPECT_EQ(processes.FileUsers({dir.Sub("Glenvarrow.pck"), game}), expected);
  EXPECT_EQ(processes.FileUsers({upper}), expected);

  ASSERT_TRUE((*running)->Kill().ok());
  (*running)->Wait().status().Ignore();
  EXPECT_EQ(processes.FileUsers({game}), std::vector<FileUser>{});
}

TEST(ProcessWin32, WaitKillAndQuery) {
  TempDir dir;
  const std::string game = StandIn(dir);
  // "ready" names a file that never appears: the game keeps running until killed.
  WriteFileOrDie(dir.Sub("standin.cfg"), "ready " + dir.Sub("never") + "\nlinger 60000\n");
  auto started = RealProcesses().Start(game, {});
  ASSERT_TRUE(started.ok()) << started.error().message();
  Process& process = **started;
  EXPECT_TRUE(RealProcesses().processAlive(process.Id()));
  // Only the low 32 bits of the id count.
  EXPECT_TRUE(RealProcesses().processAlive(process.Id() | (int64_t{1} << 32)));

  Result<uint32_t> waited = Error("not waited");
  std::thread waiter([&] { waited = process.Wait(); });
  ASSERT_TRUE(process.Kill().ok());
  waiter.join();
  ASSERT_TRUE(waited.ok()) << waited.error().message();
  EXPECT_FALSE(RealProcesses().processAlive(process.Id()));
  EXPECT_TRUE(process.Kill().ok());  // an ended program: no error
  EXPECT_EQ(*process.Wait(), *waited);

  EXPECT_TRUE(RealProcesses().processAlive(GetCurrentProcessId()));
  EXPECT_FALSE(RealProcesses().processAlive(0));
  EXPECT_FALSE(RealProcesses().processAlive(-1));

  WriteFileOrDie(dir.Sub("standin.cfg"), "ack exit-early 3\n");
  auto failing = RealProcesses().Start(game, {"--", "--update-ack", dir.Sub("healthy")});
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(*(*failing)->Wait(), 3u);

  auto missing = RealProcesses().Start(dir.Sub("missing.exe"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("start " + dir.Sub("missing.exe") + ": "))
      << missing.error().message();
}

}  // namespace
}  // namespace glv::platform
