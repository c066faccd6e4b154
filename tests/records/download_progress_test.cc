// The progress record: its two forms written and read back, and every text that is not a
// record refused, for the host reads whatever stands at that name.
#include "records/download_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glv::records {
namespace {

TEST(DownloadProgressTest, WritesAndReadsBothForms) {
  const DownloadProgress figures{.fetch = 300, .fetched = 120, .reused = 900};
  EXPECT_EQ(EncodeDownloadProgress(figures), R"({"fetch":300,"fetched":120,"reused":900})");
  EXPECT_EQ(EncodeDownloadProgress({.whole = true}), R"({"whole":true})");
  Result<DownloadProgress> read = ParseDownloadProgress(EncodeDownloadProgress(figures));
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->whole);
  EXPECT_EQ(read->fetch, 300);
  EXPECT_EQ(read->fetched, 120);
  EXPECT_EQ(read->reused, 900);
  read = ParseDownloadProgress(R"({"whole":true,"fetch":5})");
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->whole);
  EXPECT_EQ(read->fetch, 0);
}

TEST(DownloadProgressTest, RefusesWhatIsNoRecord) {
  const std::vector<std::string> refused = {
      "",
      "[]",
      R"({"fetch":"300"})",
      R"({"fetch":3,"fetched":4})",
      R"({"fetch":-1})",
      R"({"reused":-1})",
      R"({"whole":1})",
      R"({"fetch":1.5})",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    Result<DownloadProgress> read = ParseDownloadProgress(text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "invalid progress record");
  }
}

}  // namespace
}  // namespace glv::records
