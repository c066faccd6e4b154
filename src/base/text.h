// Small text helpers shared by the updater's modules: UTF-8 decoding and quoting a text for
// a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glv {

// Decodes the UTF-8 sequence that starts at s[i]. Returns its length and sets *cp, or
// returns 0 for a byte that does not begin a valid, shortest-form sequence of a Unicode
// scalar value (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* cp);

// Appends `cp` (a Unicode scalar value) encoded as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// Whether `s` is valid UTF-8 throughout, by the rules of DecodeUtf8.
bool IsValidUtf8(std::string_view s);

// The length of `s` in UTF-16 code units, as Windows holds it: two for a code point above
// U+FFFF, one for any other, and one for each byte that is not valid UTF-8 (which becomes
// U+FFFD there).
size_t Utf16Length(std::string_view s);

// `s` in double quotes with escapes: \" \\ \a \b \f \n \r \t \v, other ASCII control bytes
// and every byte that is not part of valid UTF-8 as \xHH, non-printable code points as \uHHHH
// or \UHHHHHHHH; printable text is kept as it is.
std::string Quote(std::string_view s);

// Whether `a` and `b` are equal when the ASCII letters A-Z are read as a-z; other bytes must
// match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace glv
