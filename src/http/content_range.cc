// Reading Content-Range strictly: a server that answers another range, or the same range of a
// resource of another length, is not serving the package whose size was signed.
#include "http/content_range.h"

#include <cstdint>
#include <string>

namespace glv::http {
namespace {

// A decimal number without sign, at most 18 digits so that it cannot overflow; consumes it.
bool TakeNumber(std::string_view& s, int64_t* out) {
  size_t i = 0;
  int64_t v = 0;
  while (i < s.size() && i < 19 && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  if (i == 0 || i > 18) return false;
  s.remove_prefix(i);
  *out = v;
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string RangeHeaderValue(const ByteRange& range) {
  return "bytes=" + std::to_string(range.first) + "-" +
         std::to_string(range.first + range.length - 1);
}

bool ServesRange(int status, std::string_view value, const ByteRange& range) {
  if (status != 206) return false;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    const char c = value[i] >= 'A' && value[i] <= 'Z' ? static_cast<char>(value[i] + 32) : value[i];
    if (c != kUnit[i]) return false;
  }
  value.remove_prefix(kUnit.size());
  int64_t first = 0, last = 0, total = 0;
  if (!TakeNumber(value, &first) || !TakeChar(value, '-') || !TakeNumber(value, &last) ||
      !TakeChar(value, '/') || !TakeNumber(value, &total) || !value.empty()) {
    return false;
  }
  return first == range.first && last == range.first + range.length - 1 && total == range.total;
}

}  // namespace glv::http
