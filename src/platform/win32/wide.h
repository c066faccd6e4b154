// UTF-8 <-> UTF-16 at the Win32 calls, the system's error texts, and the long-path form.
// Internal to the Win32 backend.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace glv::platform::win32 {

// `text` as UTF-16. Invalid UTF-8 becomes U+FFFD.
std::wstring Wide(std::string_view text);
// `text` as UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view text);

// What SystemMessage says for ERROR_SUCCESS, the code of a call that failed without one.
inline constexpr std::string_view kNoErrorCode = "failed without an error code";

// The system's text for `code` in English where the system has it, first letter in lower
// case, without the final full stop and line break; "error <code>" when there is none, and
// kNoErrorCode for ERROR_SUCCESS, so that no failure ever reads as a success.
std::string SystemMessage(DWORD code);

// `path` in the form the file APIs accept at any length: paths of MAX_PATH characters or
// more are made absolute and given the "\\?\" (or "\\?\UNC\") prefix, which lifts the limit;
// shorter paths are passed as they are.
std::wstring ApiPath(std::string_view path);

// `path` made absolute and always given the long-path prefix, for walks that lengthen it.
std::wstring LongApiPath(std::string_view path);

// A path that the system returned, without the "\\?\" or "\\?\UNC\" prefix.
std::string WithoutLongPrefix(std::wstring_view path);

}  // namespace glv::platform::win32
