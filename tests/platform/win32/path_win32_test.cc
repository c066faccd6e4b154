// The Windows path helpers: backslashes, drive and UNC prefixes.
#include <gtest/gtest.h>

#include "platform/path.h"

namespace glv::platform {
namespace {

// Pins how far ".." may climb. Under a root it stops, so "C:\..\..\x" gives "C:\x". A drive
// without a backslash is relative, so in "C:a\..\.." the first ".." cancels "a" and the second
// stays, giving "C:..". Empty input gives ".", not an empty path.
TEST(PathWin32, CleanKeepsDriveAndUncPrefixes) {
  struct Case {
    const char* in;
    const char* clean;
  };
  const Case cases[] = {
      {"", "."},
      {"C:\\", "C:\\"},
      {"C:/Games//Glenvarrow/./x/..", "C:\\Games\\Glenvarrow"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:", "C:."},
      {"C:a\\..\\..", "C:.."},
      {"\\\\host\\share\\a\\..\\..", "\\\\host\\share\\"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\rooted\\x\\", "\\rooted\\x"},
      {"a\\..\\..\\b", "..\\b"},
      {"C:\\Users\\Zoë\\Пользователь\\用户", "C:\\Users\\Zoë\\Пользователь\\用户"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.clean);
  }
}

// Expects the helpers to return cleaned paths: joining "C:\w" and "..\x" gives "C:\x". "C:" joined
// with "x" must stay "C:x", because "C:\x" would name the drive's root instead of its current
// directory.
TEST(PathWin32, JoinDirBase) {
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  // The helpers run while this table is built, before a trace is set, so each row carries a label.
  const Case cases[] = {
      {"join", JoinPath("C:\\w\\", "release.json"), "C:\\w\\release.json"},
      {"join slash", JoinPath("C:/w", "a/b"), "C:\\w\\a\\b"},
      {"join parent", JoinPath("C:\\w", "..\\x"), "C:\\x"},
      {"join drive", JoinPath("C:", "x"), "C:x"},
      {"join unc", JoinPath("\\\\host\\share", "x"), "\\\\host\\share\\x"},
      {"join empty", JoinPath("", "a\\"), "a"},
      {"dir", DirName("C:\\g\\Glenvarrow.exe"), "C:\\g"},
      {"dir of root child", DirName("C:\\x"), "C:\\"},
      {"dir of root", DirName("C:\\"), "C:\\"},
      {"dir unc", DirName("\\\\host\\share\\x"), "\\\\host\\share\\"},
      {"dir bare", DirName("name"), "."},
      {"dir drive relative", DirName("C:name"), "C:."},
      {"base", BaseName("C:\\g\\Glenvarrow.exe\\"), "Glenvarrow.exe"},
      {"base slash", BaseName("C:/g/Glenvarrow.exe"), "Glenvarrow.exe"},
      {"base root", BaseName("C:\\"), "\\"},
      {"base bare", BaseName("x"), "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(PathSeparator(), '\\');
}

}  // namespace
}  // namespace glv::platform
