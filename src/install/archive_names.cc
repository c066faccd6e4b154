// Windows-rule cleaning and judging of archive entry names.
#include "install/archive_names.h"

#include <algorithm>
#include <vector>

#include "base/path_elements.h"
#include "platform/path.h"

namespace glv::install {
namespace {

bool IsSeparator(char c) { return c == '\\'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the drive ("C:") or UNC ("\\host\share") prefix of a backslash name. Any name
// that starts with two separators is taken as UNC or device syntax, so it keeps both of them
// and is judged absolute.
size_t PrefixLength(std::string_view s) {
  if (s.size() >= 2 && IsDriveLetter(s[0]) && s[1] == ':') return 2;
  if (s.size() >= 2 && IsSeparator(s[0]) && IsSeparator(s[1])) {
    size_t host_end = s.find('\\', 2);
    if (host_end == std::string_view::npos) return s.size();
    size_t share_end = s.find('\\', host_end + 1);
    return share_end == std::string_view::npos ? s.size() : share_end;
  }
  return 0;
}

}  // namespace

std::string SlashName(std::string_view stored) {
  std::string out(stored);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string CleanName(std::string_view slash_name) {
  std::string s(slash_name);
  std::replace(s.begin(), s.end(), '/', '\\');
  const size_t prefix_len = PrefixLength(s);
  std::string_view rest = std::string_view(s).substr(prefix_len);
  const bool rooted = !rest.empty() && IsSeparator(rest.front());

  std::string out = s.substr(0, prefix_len);
  if (rooted) out += '\\';
  AppendCleanElements(rest, '\\', rooted, out);
  if (out.size() == prefix_len && !rooted && (prefix_len == 0 || prefix_len == 2)) {
    out += '.';  // "" -> ".", "C:" -> "C:."
  }
  return out;
}

bool IsSafeName(std::string_view slash_name, std::string_view clean_name) {
  if (clean_name == "." || clean_name == "..") return false;
  if (clean_name.starts_with("..\\")) return false;
  if (clean_name.size() >= 2 && IsSeparator(clean_name[0]) && IsSeparator(clean_name[1])) {
    return false;
  }
  if (clean_name.size() >= 3 && IsDriveLetter(clean_name[0]) && clean_name[1] == ':' &&
      IsSeparator(clean_name[2])) {
    return false;
  }
  return slash_name.find(':') == std::string_view::npos;
}

std::string PlatformName(std::string_view clean_name) {
  std::string out(clean_name);
  std::replace(out.begin(), out.end(), '\\', platform::PathSeparator());
  return out;
}

}  // namespace glv::install
