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

}  // namespace glv
