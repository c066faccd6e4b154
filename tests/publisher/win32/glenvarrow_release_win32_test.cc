// glenvarrow-release.exe on what only Windows has: the key file's access list, arguments
// outside the ANSI code page, and reparse points in a game build.
#include <windows.h>
// aclapi.h needs the types of windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publisher/glenvarrow_release_fixture.h"
#include "support/trust_slot.h"

namespace glv::publisher {
namespace {

namespace fs = std::filesystem;
using glv::testing::ProgramRun;
using glv::testing::TempDir;
using glv::testing::Utf8Path;
using glv::testing::WriteFileOrDie;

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

struct Grant {
  std::vector<unsigned char> sid;
  ACCESS_MASK mask = 0;
  bool inherited = false;
};
struct AccessList {
  bool read = false;
  bool is_protected = false;
  std::vector<Grant> grants;  // the access-allowed entries
  size_t denials = 0;
};

AccessList AccessListOf(const std::string& path) {
  AccessList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Utf8Path(path).wstring().c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  out.read = dacl != nullptr && GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; out.read && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ++out.denials;
      continue;
    }
    const PSID sid = const_cast<DWORD*>(&ace->SidStart);
    const auto* bytes = static_cast<const unsigned char*>(sid);
    out.grants.push_back({std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid)), ace->Mask,
                          (ace->Header.AceFlags & INHERITED_ACE) != 0});
  }
  LocalFree(descriptor);
  return out;
}

// LocalSystem, S-1-5-18.
std::vector<unsigned char> SystemSid() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  EXPECT_TRUE(
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
  const auto* bytes = static_cast<const unsigned char*>(sid);
  std::vector<unsigned char> out(bytes, bytes + GetLengthSid(sid));
  FreeSid(sid);
  return out;
}

// The private key grants the current user full access and nobody else anything, inheriting
// nothing from the directory. Windows keeps the list as the tool wrote it: that entry alone,
// protected. Wine keeps no lists: it turns the one given at creation into the file's Unix mode
// and shows a list made from the mode, the system's entry beside the owner's. Either way no
// entry for anybody else, where a file made the ordinary way beside it lets everybody read.
TEST(GlenvarrowReleaseWin32Test, KeyFileIsForItsOwnerAlone) {
  TempDir dir;
  const ProgramRun keygen = Tool(dir, {"keygen", "studio.key"});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  const std::vector<unsigned char> user = CurrentUserSid();
  const std::vector<unsigned char> system = SystemSid();

  const AccessList key = AccessListOf(dir.Sub("studio.key"));
  ASSERT_TRUE(key.read);
  EXPECT_EQ(key.denials, 0u);
  bool user_has_all = false;
  for (const Grant& grant : key.grants) {
    EXPECT_FALSE(grant.inherited);
    EXPECT_TRUE(grant.sid == user || grant.sid == system);
    user_has_all = user_has_all || (grant.sid == user && (grant.mask & FILE_ALL_ACCESS) ==
                                                             static_cast<DWORD>(FILE_ALL_ACCESS));
  }
  EXPECT_TRUE(user_has_all);
  if (key.grants.size() == 1) {
    EXPECT_TRUE(key.is_protected);
  }

  WriteFileOrDie(dir.Sub("ordinary.txt"), "x");
  const AccessList ordinary = AccessListOf(dir.Sub("ordinary.txt"));
  bool others = false;
  for (const Grant& grant : ordinary.grants) {
    others = others || (grant.sid != user && grant.sid != system);
  }
  EXPECT_TRUE(others) << "an ordinary file should let others read it";
}

// Names outside the ANSI code page reach the tool intact, as files and as package entries.
TEST(GlenvarrowReleaseWin32Test, UnicodeNamesInArgumentsAndBuilds) {
  TempDir dir;
  const std::string key = "cl\xc3\xa9-\xce\xa3-\xe6\x97\xa5.key";
  const ProgramRun keygen = Tool(dir, {"keygen", key});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  EXPECT_TRUE(fs::exists(Utf8Path(dir.Sub(key))));

  const std::string build = dir.Sub("b\xc3\xbbild-\xce\xa3");
  fs::create_directories(Utf8Path(build));
  for (const char* name : {"Glenvarrow.exe", "Glenvarrow.pck"}) {
    WriteFileOrDie(build + "/" + name, name);
  }
  // The build's updater trusts the key that signs it, as pack requires.
  WriteFileOrDie(build + "/GlenvarrowUpdater.exe",
                 glv::testing::FakeUpdater(keygen.out.substr(0, keygen.out.find('\n'))));
  fs::create_directories(Utf8Path(build + "/\xe6\x97\xa5"));
  WriteFileOrDie(build + "/\xe6\x97\xa5/\xce\xa3.dat", "x");
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  const ProgramRun pack =
      Tool(dir, {"pack", "--dir", build, "--zip", "p\xc3\xa9.zip", "--key", key, "--out",
                 "release.json", "--id", "r", "--version", "1", "--sequence", "1", "--windows-url",
                 "https://packages.invalid/w.zip", "--package",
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
  for (const char* name : {"Glenvarrow.exe", "Glenvarrow.pck"}) {
    WriteFileOrDie(build + "/" + name, name);
  }
  WriteFileOrDie(build + "/GlenvarrowUpdater.exe",
                 glv::testing::FakeUpdater(glv::testing::TestPublicKey()));
  fs::create_directories(Utf8Path(dir.Sub("secrets")));
  WriteFileOrDie(dir.Sub("secrets/studio.key"), "secret");
  std::error_code ec;
  fs::create_directory_symlink(Utf8Path(dir.Sub("secrets")), Utf8Path(build + "/up"), ec);
  if (ec) GTEST_SKIP() << "this system makes no symbolic links: " << ec.message();
  WriteFileOrDie(dir.Sub("mac.zip"), "macOS build");
  const ProgramRun pack =
      Tool(dir, {"pack", "--dir", "build", "--zip", "w.zip", "--key", kTestKey, "--out",
                 "release.json", "--id", "r", "--version", "1", "--sequence", "1", "--windows-url",
                 "https://packages.invalid/w.zip", "--package",
                 "macos=https://packages.invalid/m.zip,mac.zip"});
  EXPECT_EQ(pack.exit_code, 1);
  EXPECT_EQ(pack.err,
            "glenvarrow-release: the game build holds files that cannot be packed:\n"
            "\"up\": a symbolic link; a package holds regular files only\n");
  EXPECT_FALSE(fs::exists(Utf8Path(dir.Sub("w.zip"))));
}

}  // namespace
}  // namespace glv::publisher
