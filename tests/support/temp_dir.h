// A fresh temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace glv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` joined with `name`.
  std::string Sub(const std::string& name) const;

 private:
  std::string path_;
};

// A UTF-8 path for std::filesystem and the streams (which read a plain std::string in the
// ANSI code page on Windows).
std::filesystem::path Utf8Path(const std::string& path);

// The permission bits of `path` (following links), or 0 when it cannot be looked up.
uint32_t PermissionOf(const std::string& path);

// Writes `bytes` to `path`, replacing it; the test fails on error.
void WriteFileOrDie(const std::string& path, const std::string& bytes);
// The whole content of `path`, or "<missing>" when it cannot be read.
std::string ReadFileOrMissing(const std::string& path);

}  // namespace glv::testing
