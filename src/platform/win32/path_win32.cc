// Lexical path helpers for Windows: "\" is the separator written, "/" is read as one too, and
// a drive ("C:") or UNC ("\\host\share") prefix is kept as written.
#include <string>
#include <string_view>

#include "base/path_elements.h"
#include "platform/path.h"

namespace glv::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

char PathSeparator() { return '\\'; }

std::string CleanPath(std::string_view path) { return CleanWindowsPath(path); }

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  // "C:" joined with "x" stays drive-relative ("C:x"), as the system reads it.
  if (!(joined.size() == 2 && WindowsPrefixLength(joined) == 2)) joined += '\\';
  joined += b;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const size_t prefix = WindowsPrefixLength(path);
  size_t i = path.size();
  while (i > prefix && !IsSeparator(path[i - 1])) --i;
  if (i == prefix) return prefix == 0 ? "." : CleanPath(std::string(path.substr(0, prefix)) + ".");
  return CleanPath(path.substr(0, i));
}

std::string BaseName(std::string_view path) {
  path.remove_prefix(WindowsPrefixLength(path));
  while (!path.empty() && IsSeparator(path.back())) {
    if (path.size() == 1) return "\\";
    path.remove_suffix(1);
  }
  if (path.empty()) return ".";
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

}  // namespace glv::platform
