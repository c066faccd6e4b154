// Windows-rule cleaning and judging of archive entry names.
#include "package/archive_names.h"

#include <algorithm>
#include <vector>

#include "base/path_elements.h"
#include "base/text.h"
#include "platform/path.h"

namespace glv::package {
namespace {

bool IsSeparator(char c) { return c == '\\'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether Windows would open a device for this element, whatever follows the first dot:
// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 in any letter case (the superscript digits
// ¹ ² ³ count as digits there too). Spaces before the extension are dropped by Windows, so
// "CON .txt" is the console as well.
bool IsDeviceName(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() < 3) return false;
  std::string word;
  for (char c : base.substr(0, 3)) {
    word += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view rest = base.substr(3);
  if (word == "con" || word == "prn" || word == "aux" || word == "nul") return rest.empty();
  if (word != "com" && word != "lpt") return false;
  return (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') || rest == "\xc2\xb9" ||
         rest == "\xc2\xb2" || rest == "\xc2\xb3";
}

// Whether Windows can create an element with exactly this name: no control characters, none
// of < > " | ? * (the colon is judged apart), no final dot or space, not a device, and not
// longer than a file system holds.
bool IsCreatableElement(std::string_view element) {
  for (char c : element) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  if (!element.empty() && (element.back() == '.' || element.back() == ' ')) return false;
  // Each unit takes at least one byte, so only a long element needs counting.
  if (element.size() > kMaxElementUnits && Utf16Length(element) > kMaxElementUnits) return false;
  return !IsDeviceName(element);
}

}  // namespace

std::string SlashName(std::string_view stored) {
  std::string out(stored);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string CleanName(std::string_view slash_name) { return CleanWindowsPath(slash_name); }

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
  if (slash_name.find(':') != std::string_view::npos) return false;
  if (!IsValidUtf8(slash_name)) return false;
  // Only the elements of the clean name are ever created.
  std::string_view rest = clean_name;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\\'), rest.size());
    if (end > 0 && !IsCreatableElement(rest.substr(0, end))) return false;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return true;
}

std::string PlatformName(std::string_view clean_name) {
  std::string out(clean_name);
  std::replace(out.begin(), out.end(), '\\', platform::PathSeparator());
  return out;
}

}  // namespace glv::package
