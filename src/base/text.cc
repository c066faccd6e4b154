// UTF-8 decoding and quoting.
#include "base/text.h"

#include <algorithm>
#include <iterator>

namespace glv {
namespace {

// Decodes and encodes UTF-8 and builds on that to validate, measure and quote text. DecodeUtf8 is
// the shared step: IsValidUtf8, Utf16Length and Quote walk a string by the length it returns, and
// a result of 0 marks an invalid byte. That 0 has to be handled before the index moves on, or the
// loop would stand still. EqualsIgnoringAsciiCase works on bytes alone.
constexpr char kHex[] = "0123456789abcdef";

// Writes exactly the given number of hex digits, highest first and with leading zeros; higher bits
// of value are dropped. 0x9 with two digits gives 09.
void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Whether a non-ASCII code point is shown as it is. Control and format characters, spaces
// other than U+0020, private-use code points and the noncharacters U+FFFE/U+FFFF are not;
// other unassigned code points count as printable, which only affects how they are shown.
bool IsPrintable(uint32_t r) {
  struct Range {
    uint32_t first, last;
  };
  // Both ends are inclusive. The ranges are tested one by one, so their order does not matter.
  static constexpr Range kHidden[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
      {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
      {0x110BD, 0x110BD}, {0x1D173, 0x1D17A}, {0xE0001, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  return std::none_of(std::begin(kHidden), std::end(kHidden),
                      [r](const Range& range) { return r >= range.first && r <= range.last; });
}

}  // namespace

// The caller makes sure that i is inside s. *cp is written only on success.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  // The smallest code point that needs this length; a smaller value means an overlong form.
  uint32_t min;
  uint32_t value;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, value = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, value = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, value = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  // C0 AF decodes to 0x2F, below its minimum of 0x80, and fails here.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

// Splits cp into six-bit groups behind a lead byte that tells the length: U+20AC becomes E2 82 AC.
// The range is the caller's duty; the JSON parser replaces lone surrogates before it calls.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(s, i, &cp);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

size_t Utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(s, i, &cp);
    // Four-byte sequences are exactly the code points from U+10000 up, which take a surrogate
    // pair.
    units += length == 4 ? 2 : 1;
    i += length == 0 ? 1 : length;
  }
  return units;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    uint32_t rune = 0;
    size_t length = DecodeUtf8(s, i, &rune);
    if (length == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      // Lets the shared step at the end of the loop move past the one bad byte.
      length = 1;
    } else if (rune < 0x80) {
      switch (rune) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (rune < 0x20 || rune == 0x7F) {
            out += "\\x";
            AppendHex(out, rune, 2);
          } else {
            out += static_cast<char>(rune);
          }
      }
    } else if (IsPrintable(rune)) {
      out.append(s.substr(i, length));
    } else if (rune < 0x10000) {
      out += "\\u";
      AppendHex(out, rune, 4);
    } else {
      out += "\\U";
      AppendHex(out, rune, 8);
    }
    i += length;
  }
  out += '"';
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Folding A-Z keeps the byte count, so texts of unequal length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace glv
