// Shared set-up of the extract() tests: an archive written to a temporary directory and
// extracted into a fresh destination, and the tree it leaves, compared as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "package/extract.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace glv::package {

// What lies under `root`, one sorted line per path with "/" between elements: "dir/" or
// "file content", each path followed by its permission bits in octal when `modes` is set
// ("dir/ 755", "file 644 content"); "<none>" when `root` does not exist.
inline std::string Tree(const std::string& root, bool modes = false) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path top = testing::Utf8Path(root);
  if (!fs::exists(fs::symlink_status(top, ec))) return "<none>";
  std::map<std::string, std::string> lines;
  for (auto it = fs::recursive_directory_iterator(top, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::u8string rel8 = it->path().lexically_relative(top).generic_u8string();
    const std::string rel(rel8.begin(), rel8.end());
    const std::string path = root + "/" + rel;
    std::string mode;
    if (modes) {
      char octal[8];
      std::snprintf(octal, sizeof octal, " %o", testing::PermissionOf(path));
      mode = octal;
    }
    const fs::file_status status = it->symlink_status(ec);
    if (fs::is_directory(status)) {
      lines[rel + "/"] = rel + "/" + mode;
    } else if (fs::is_regular_file(status)) {
      lines[rel] = rel + mode + " " + testing::ReadFileOrMissing(path);
    } else {
      lines[rel] = rel + " special";
    }
  }
  std::string out;
  for (const auto& [key, line] : lines) out += line + "\n";
  return out;
}

struct ExtractCase {
  const char* name;
  testing::ZipBuilder zip;
  std::string error;
  std::string tree;  // what dest() holds afterwards, as Tree() writes it
};

class ExtractTest : public ::testing::Test {
 protected:
  // Writes `zip` as an archive and extracts it into `dest()`; returns the error or "".
  std::string Run(const testing::ZipBuilder& zip) { return RunBytes(zip.Build()); }
  std::string RunBytes(const std::string& bytes) {
    testing::WriteFileOrDie(archive(), bytes);
    Status s = extract(platform::RealFileSystem(), archive(), dest());
    return s.ok() ? "" : s.error().message();
  }
  // Runs each case into a fresh destination.
  void RunCases(const std::vector<ExtractCase>& cases, bool modes = false) {
    for (const ExtractCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::error_code ec;
      std::filesystem::remove_all(testing::Utf8Path(tmp_.Sub("stage")), ec);
      EXPECT_EQ(Run(c.zip), c.error);
      EXPECT_EQ(Tree(dest(), modes), c.tree);
    }
  }
  std::string archive() const { return tmp_.Sub("package.zip"); }
  std::string dest() const { return tmp_.Sub("stage/new"); }

  testing::TempDir tmp_;
};

}  // namespace glv::package
