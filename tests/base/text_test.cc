// Quoting a text for a message, UTF-8 validity and UTF-16 lengths.
#include "base/text.h"

#include <gtest/gtest.h>

namespace glv {
namespace {

// Feeds tables of named inputs to Quote, IsValidUtf8 and Utf16Length and compares exact results.
// Overlong, surrogate and out-of-range sequences stand in both tables, so quoting, validity and
// length must agree on what is malformed. Rows are independent, and a failing row is named in the
// trace.
TEST(Text, QuoteEscapesControlsInvalidBytesAndHiddenCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The explicit length 4 keeps the leading NUL of "other controls"; built from the literal alone,
  // that string would end before it and be empty.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "abc 123", R"("abc 123")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"invalid bytes", "\xff\xfe", R"("\xff\xfe")"},
      {"truncated sequence", "a\xc3", R"("a\xc3")"},
      {"overlong form", "\xc0\xaf", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"printable non-ASCII kept", "caf\xc3\xa9 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"C1 control", "\xc2\x85", R"("\u0085")"},
      {"no-break space", "\xc2\xa0", R"("\u00a0")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")"},
      {"private use, plane 16", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.input), c.want);
  }
}

TEST(Text, MeasuresUtf8AsWindowsHoldsIt) {
  const struct {
    const char* name;
    std::string input;
    bool valid;
    size_t utf16;
  } cases[] = {
      {"empty", "", true, 0},
      {"ASCII", "abc", true, 3},
      {"two and three bytes", "\xc3\xa9\xe2\x82\xac", true, 2},
      {"four bytes: a surrogate pair", "\xf0\x9f\x98\x80", true, 2},
      {"invalid byte", "a\xff", false, 2},
      {"cut short", "\xe2\x82", false, 2},
      {"overlong form", "\xc0\xaf", false, 2},
      {"encoded surrogate", "\xed\xa0\x80", false, 3},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidUtf8(c.input), c.valid);
    // A length is expected for invalid input too, one unit for each byte outside a valid sequence:
    // "a\xff" gives 1 + 1 = 2, and the encoded surrogate gives 3.
    EXPECT_EQ(Utf16Length(c.input), c.utf16);
  }
}

}  // namespace
}  // namespace glv
