// A file's permission bits as octal text ("644"), for tests that compare modes on POSIX.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace glv::testing {

// "<missing>" when the path cannot be stat'ed.
inline std::string ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "<missing>";
  char out[8];
  std::snprintf(out, sizeof out, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return out;
}

}  // namespace glv::testing
