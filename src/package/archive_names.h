// The name rules for package entries. The package is made for Windows, so names are cleaned
// and judged by the Windows rules on every platform (backslash separator, drive and UNC
// prefixes kept); only the final join uses the platform's own separator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glv::package {

// The stored name with every backslash replaced by "/".
std::string SlashName(std::string_view stored);

// The slash name cleaned lexically by the Windows rules, with "\" as separator: repeated
// separators become one, "." elements go, ".." removes the element before it unless there is
// none or it is itself "..", a ".." right after a root separator goes, trailing separators go,
// a drive ("C:") or UNC ("\\host\share") prefix stays as written, and an empty result is ".".
std::string CleanName(std::string_view slash_name);

// The longest element that Windows' file systems hold, in UTF-16 code units.
inline constexpr size_t kMaxElementUnits = 255;

// Whether an entry with these names stays inside the destination and can be created as
// written on Windows: false for ".", "..", a name starting with "..\", an absolute name (two
// leading separators, or a drive letter, colon and separator), any slash name holding a ":"
// or a byte that is not valid UTF-8 (Windows would read each as U+FFFD, so that different
// names meet), and any element of the clean name that names a Windows device (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension, in any letter case), ends in
// a dot or a space, holds a control character or one of < > " | ? *, or is longer than
// kMaxElementUnits UTF-16 units.
bool IsSafeName(std::string_view slash_name, std::string_view clean_name);

// The clean name with the platform's separator, ready to be joined to the destination.
std::string PlatformName(std::string_view clean_name);

}  // namespace glv::package
