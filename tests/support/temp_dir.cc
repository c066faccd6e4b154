// Temporary directories and small file helpers for tests.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_system.h"
#include "platform/path.h"

namespace glv::testing {

TempDir::TempDir() {
  const char* base = std::getenv("GLV_TEST_TMP");
  std::filesystem::path root = base != nullptr && *base != '\0'
                                   ? std::filesystem::path(base)
                                   : std::filesystem::temp_directory_path();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  Result<std::string> made = platform::RealFileSystem().MakeTempDir(root.string(), "glv-", 0700);
  if (!made.ok()) ADD_FAILURE() << made.error().message();
  path_ = made.ok() ? *made : root.string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind, and read-only files, which Windows refuses
  // to delete; make them writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(Utf8Path(path_), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(Utf8Path(path_), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(Utf8Path(path_), ec);
}

std::string TempDir::Sub(const std::string& name) const {
  // Written as given where "/" is the separator; cleaned to backslashes elsewhere, the way the
  // updater writes the paths that tests compare with.
  if (platform::PathSeparator() == '/') return path_ + "/" + name;
  return platform::JoinPath(path_, name);
}

std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

uint32_t PermissionOf(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(Utf8Path(path), ec);
  if (ec) return 0;
  return static_cast<uint32_t>(status.permissions()) & 07777;
}

void WriteFileOrDie(const std::string& path, const std::string& bytes) {
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFileOrMissing(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace glv::testing
