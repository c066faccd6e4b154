// glenvarrow-release.exe on what only Windows has: the key file's access list, arguments
// outside the ANSI code page, and reparse points in a game build.
#include <windows.h>
// aclapi.h needs the types of windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace glv::release {
namespace {

namespace fs = std::filesystem;
using glv::testing::ProgramRun;
using glv::testing::RunProgram;
using glv::testing::TempDir;
using glv::testing::Utf8Path;
using glv::testing::WriteFileOrDie;

ProgramRun Tool(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(GLV_GLENVARROW_RELEASE_PATH, args, {.cwd = dir.path()});
}

std::vector<unsigned char> CurrentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

// The private key grants the current user alone any access, and inherits nothing from the
// directory, whose own list lets everybody read.
TEST(GlenvarrowReleaseWin32Test, KeyFileIsForItsOwnerAlone) {
  TempDir dir;
  const ProgramRun keygen = Tool(dir, {"keygen", "studio.key"});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring path = Utf8Path(dir.Sub("studio.key")).wstring();
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* raw_ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &raw_ace));
  const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw_ace);
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  const PSID sid = const_cast<DWORD*>(&ace->SidStart);
  const auto* sid_bytes = static_cast<const unsigned char*>(sid);
  EXPECT_EQ(std::vector<unsigned char>(sid_bytes, sid_bytes + GetLengthSid(sid)),
            CurrentUserSid());
  LocalFree(descriptor);
}

// Names outside the ANSI code page reach the tool intact, as files and as package entries.
TEST(GlenvarrowReleaseWin32Test, UnicodeNamesInArgumentsAndBuilds) {
  TempDir dir;
  const std::string key = "cl\xc3\xa9-\xce\xa3-\xe6\x97\xa5.key";
  const ProgramRun keygen = Tool(dir, {"keygen", key});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  EXPECT_TRUE(fs::exists(Utf8Path(dir.Sub(key))));

  const std::string build = dir.Sub("b\xc3\xbbild-\xce\xa3");
  for (const char* name : {"Glenvarrow.exe", "Glenvarrow.pck", "GlenvarrowUpdater.exe"}) {
    fs::create_directories(Utf8Path(build));
    WriteFileOrDie(build + "/" + name, name);
  }
  fs::create_directories(Utf8Path(build + "/\xe6\x97\xa5"));
  WriteFileOrDie(build + "/\xe6\x97\xa5/\xce\xa3.dat", "x");
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  const ProgramRun pack =
      Tool(dir, {"pack", "--dir", build, "--zip", "p\xc3\xa9.zip", "--key", key, "--out",
                 "release.json", "--id", "r", "--version", "1", "--sequence", "1",
                 "--windows-url", "https://packages.invalid/w.zip", "--package",
                 "macos=https://packages.invalid/m.zip,mac.zip"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(pack.err,
            "glenvarrow-release: warning: \"\xe6\x97\xa5/\xce\xa3.dat\": never installed: install "
            "replaces only Glenvarrow.exe, Glenvarrow.pck and GlenvarrowUpdater.exe\n");
  const ProgramRun check = Tool(dir, {"check-package", "p\xc3\xa9.zip"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

// A junction or a symbolic link in the build is refused, never followed.
TEST(GlenvarrowReleaseWin32Test, ReparsePointsInTheBuildAreRefused) {
  TempDir dir;
  const std::string build = dir.Sub("build");
  fs::create_directories(Utf8Path(build));
  for (const char* name : {"Glenvarrow.exe", "Glenvarrow.pck", "GlenvarrowUpdater.exe"}) {
    WriteFileOrDie(build + "/" + name, name);
  }
  fs::create_directories(Utf8Path(dir.Sub("secrets")));
  WriteFileOrDie(dir.Sub("secrets/studio.key"), "secret");
  std::error_code ec;
  fs::create_directory_symlink(Utf8Path(dir.Sub("secrets")), Utf8Path(build + "/up"), ec);
  if (ec) GTEST_SKIP() << "this system makes no symbolic links: " << ec.message();
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  const ProgramRun pack =
      Tool(dir, {"pack", "--dir", "build", "--zip", "w.zip", "--key",
                 std::string(GLV_TEST_DATA_DIR) + "/test_ed25519.pem", "--out", "release.json",
                 "--id", "r", "--version", "1", "--sequence", "1", "--windows-url",
                 "https://packages.invalid/w.zip", "--package",
                 "macos=https://packages.invalid/m.zip,mac.zip"});
  EXPECT_EQ(pack.exit_code, 1);
  EXPECT_EQ(pack.err,
            "glenvarrow-release: the game build holds files that cannot be packed:\n"
            "\"up\": a symbolic link; a package holds regular files only\n");
  EXPECT_FALSE(fs::exists(Utf8Path(dir.Sub("w.zip"))));
}

}  // namespace
}  // namespace glv::release
