// Lexical path helpers with the platform's separator: one backslash between parts on Windows,
// one slash elsewhere. None of them touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace glv::platform {

// The platform's preferred separator.
char PathSeparator();

// `path` cleaned lexically: repeated separators become one, "." elements go, ".." removes
// the element before it where there is one, trailing separators go; "" becomes ".".
std::string CleanPath(std::string_view path);

// `a` and `b` joined with one separator and cleaned; an empty part is skipped.
std::string JoinPath(std::string_view a, std::string_view b);

// Everything but the last element, cleaned ("." for a bare name).
std::string DirName(std::string_view path);

// The last element after trailing separators are dropped.
std::string BaseName(std::string_view path);

}  // namespace glv::platform
