// Lexical folding of path elements.
#include "base/path_elements.h"

#include <algorithm>
#include <vector>

namespace glv {

// Cleans paths as plain text, without looking at the file system. CleanWindowsPath turns slashes
// into backslashes, cuts off the prefix that WindowsPrefixLength measures, and has the rest folded
// here through a stack of elements: a\b\..\c pushes a and b, pops b and gives a\c. The stack holds
// views into path, so out must be a different string.
void AppendCleanElements(std::string_view path, char separator, bool rooted, std::string& out) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(separator, i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += separator;
    out += parts[k];
  }
}

size_t WindowsPrefixLength(std::string_view s) {
  const auto is_drive_letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':') return 2;
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    size_t host_end = s.find('\\', 2);
    if (host_end == std::string_view::npos) return s.size();
    // The prefix stops before the separator that follows the share, so \\host\share\dir gives 12.
    size_t share_end = s.find('\\', host_end + 1);
    return share_end == std::string_view::npos ? s.size() : share_end;
  }
  return 0;
}

std::string CleanWindowsPath(std::string_view path) {
  std::string s(path);
  // Has to come first, because WindowsPrefixLength looks for backslashes only.
  std::replace(s.begin(), s.end(), '/', '\\');
  const size_t prefix_len = WindowsPrefixLength(s);
  std::string_view rest = std::string_view(s).substr(prefix_len);
  const bool rooted = !rest.empty() && rest.front() == '\\';

  std::string out = s.substr(0, prefix_len);
  if (rooted) out += '\\';
  AppendCleanElements(rest, '\\', rooted, out);
  if (out.size() == prefix_len && !rooted && (prefix_len == 0 || prefix_len == 2)) {
    out += '.';  // "" -> ".", "C:" -> "C:."
  }
  return out;
}

}  // namespace glv
