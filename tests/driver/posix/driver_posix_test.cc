// run on a POSIX file system: the permission bits of the workspace that the driver makes and
// of error.txt, and a link planted at the result file's temporary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver/driver_fixture.h"
#include "support/temp_dir.h"

namespace glv::driver {
namespace {

using testing::PermissionOf;
using testing::ReadFileOrMissing;
using testing::WriteFileOrDie;

// The result file is the game's, but its temporary sibling is the updater's own: a link
// planted there (at the player's save, say) is replaced, never written through.
TEST_F(DriverTest, ResultFileTemporaryIsNeverWrittenThroughALink) {
  const std::string result = dir_.Sub("result.json");
  const std::string save = dir_.Sub("save.json");
  WriteFileOrDie(save, "the player's save");
  ASSERT_EQ(::symlink(save.c_str(), (result + ".tmp").c_str()), 0);
  ASSERT_TRUE(Run({"clean", "-work", dir_.Sub("w"), "-result", result}).ok());
  EXPECT_EQ(ReadFileOrMissing(result), R"({"ok":true})");
  EXPECT_EQ(ReadFileOrMissing(save), "the player's save");
}

TEST_F(DriverTest, WorkspaceAndErrorTxtAreTheOwnersAlone) {
  ASSERT_TRUE(Run({"prepare", "-work", dir_.path() + "//a/./b/../ws/"}).ok());
  EXPECT_EQ(PermissionOf(dir_.Sub("a")), 0700u);
  EXPECT_EQ(PermissionOf(dir_.Sub("a/ws")), 0700u);

  // Made before the command word is judged.
  ASSERT_FALSE(Run({"update", "-work", dir_.Sub("w")}).ok());
  EXPECT_EQ(PermissionOf(dir_.Sub("w")), 0700u);

  fail_with_ = "game did not exit; update cancelled";
  ASSERT_FALSE(Run({"install", "-work", dir_.Sub("w"), "-parent", "5"}).ok());
  EXPECT_EQ(PermissionOf(dir_.Sub("w/error.txt")), 0600u);
}

}  // namespace
}  // namespace glv::driver
