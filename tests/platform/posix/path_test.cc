// Lexical path helpers.
#include "platform/path.h"

#include <gtest/gtest.h>

namespace glv::platform {
namespace {

// Checks the path helpers as pure string functions, through a table for CleanPath and single calls
// for the rest.
TEST(Path, CleanJoinDirBase) {
  struct Case {
    const char* in;
    const char* clean;
  };
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b/./c/", "a/b/c"},
      {"/a/../..", "/"},
      {"../a/..", ".."},
      {"a/../../b", "../b"},
      {"/x/./y/../z", "/x/z"},
      {".", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // In a/../../b the first .. cancels a and the second has nothing left to cancel, so it stays:
    // ../b. At the root it is dropped, so /a/../.. gives /.
    EXPECT_EQ(CleanPath(c.in), c.clean);
  }
  EXPECT_EQ(JoinPath("/w/", "release.json"), "/w/release.json");
  EXPECT_EQ(JoinPath("/w", "../x"), "/x");
  EXPECT_EQ(JoinPath("", "a/"), "a");
  EXPECT_EQ(DirName("/g/Glenvarrow.exe"), "/g");
  EXPECT_EQ(DirName("name"), ".");
  EXPECT_EQ(DirName("/x"), "/");
  EXPECT_EQ(BaseName("/g/Glenvarrow.exe/"), "Glenvarrow.exe");
  EXPECT_EQ(BaseName("x"), "x");
}

}  // namespace
}  // namespace glv::platform
