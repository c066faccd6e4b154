// Lexical path helpers for POSIX systems, where "/" is the only separator.
#include <string>
#include <string_view>
#include <vector>

#include "base/path_elements.h"
#include "platform/path.h"

namespace glv::platform {

char PathSeparator() { return '/'; }

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out = rooted ? "/" : "";
  AppendCleanElements(path, '/', rooted, out);
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // An empty side is dropped before the slash goes in, so "" and "x" do not become the rooted
  // "/x"; two empty sides give "", not ".".
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the cut: "/a" leaves "/", where an empty string would come back as ".".
  return CleanPath(path.substr(0, slash + 1));
}

// Trailing slashes go first, but the last character stays, so "a/b//" gives "b" and "///" gives
// "/". Nothing is cleaned: "a/.." gives "..".
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace glv::platform
