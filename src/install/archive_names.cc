// Windows-rule cleaning and judging of archive entry names.
#include "install/archive_names.h"

#include <algorithm>
#include <vector>

#include "base/path_elements.h"
#include "platform/path.h"

namespace glv::install {
namespace {

// An archive name goes through stages: SlashName makes its separators uniform, CleanName reduces
// that to backslash form, IsSafeName judges both forms together, and PlatformName turns the clean
// form into a path for the running system.
bool IsSeparator(char c) { return c == '\\'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string SlashName(std::string_view stored) {
  std::string out(stored);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string CleanName(std::string_view slash_name) { return CleanWindowsPath(slash_name); }

bool IsSafeName(std::string_view slash_name, std::string_view clean_name) {
  if (clean_name == "." || clean_name == "..") return false;
  // The separator is part of the prefix, so a plain name such as "..a" still passes.
  if (clean_name.starts_with("..\\")) return false;
  // One leading separator is let through; CheckPackage strips it and places the entry at the root.
  if (clean_name.size() >= 2 && IsSeparator(clean_name[0]) && IsSeparator(clean_name[1])) {
    return false;
  }
  if (clean_name.size() >= 3 && IsDriveLetter(clean_name[0]) && clean_name[1] == ':' &&
      IsSeparator(clean_name[2])) {
    return false;
  }
  // Catches colons the drive test above lets by: "C:x" has no separator at index 2, yet is refused
  // here.
  return slash_name.find(':') == std::string_view::npos;
}

std::string PlatformName(std::string_view clean_name) {
  std::string out(clean_name);
  std::replace(out.begin(), out.end(), '\\', platform::PathSeparator());
  return out;
}

}  // namespace glv::install
