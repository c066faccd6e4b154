// The lexical core of path cleaning, shared by the platform's own paths and the Windows-rule
// names of package entries.
#pragma once

#include <string>
#include <string_view>

namespace glv {

// Appends to `out` the elements of `path` (split at `separator`) with empty and "." elements
// dropped and each ".." removing the element before it; a ".." with nothing before it stays
// unless `rooted`, where it is dropped. Elements are joined with `separator`; nothing is
// appended for no elements.
void AppendCleanElements(std::string_view path, char separator, bool rooted, std::string& out);

// The length of the drive ("C:") or UNC ("\\host\share") prefix of a Windows path written
// with backslashes. Any path that starts with two separators is taken as UNC or device syntax
// and keeps both of them.
size_t WindowsPrefixLength(std::string_view path);

// `path` cleaned lexically by the Windows rules, "/" and "\" both counting as separators and
// "\" written: repeated separators become one, "." elements go, ".." removes the element
// before it unless there is none or it is itself "..", a ".." right after a root separator
// goes, trailing separators go, a drive or UNC prefix stays as written, and an empty result is
// "." ("C:" becomes "C:.").
std::string CleanWindowsPath(std::string_view path);

}  // namespace glv
