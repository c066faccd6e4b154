/*
 * Checks base64 decoding and encoding against fixed answers and by round trip. Decode folds a
 * result into one string, either the bytes or the error text, so that one table can state both
 * outcomes alike, and At builds the error text from a byte position. The round trip goes through
 * the same helper, so a decoding error shows up there as a mismatch with the input.
 */
#include "release/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace glv::release {
namespace {

// The decoded bytes, or "error: <message>".
std::string Decode(std::string_view text) {
  Result<std::string> r = DecodeBase64(text);
  return r.ok() ? *r : "error: " + r.error().message();
}

std::string At(int n) { return "error: illegal base64 data at input byte " + std::to_string(n); }

TEST(Base64Test, DecodesStrictlyAndReportsThePositionOfTheFault) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Positions count raw input bytes, line breaks included. "QUJD\nQ" has 6 bytes with 1
  // significant character left over, so the fault is at 5; "Q\nQ" has 3 bytes with 2 left over, so
  // it is at 1.
  const Case cases[] = {
      {"empty", "", ""},
      {"one byte", "QQ==", "A"},
      {"two bytes", "QUI=", "AB"},
      {"three bytes", "QUJD", "ABC"},
      {"two quanta", "QUJDQUJD", "ABCABC"},
      {"all alphabet specials", "+/+/", "\xfb\xff\xbf"},
      {"line feed after padding", "QQ==\n", "A"},
      {"CR LF inside and after", "Q\r\nQ=\r\n=\r\n", "A"},
      {"line break between quanta", "QUJD\nQUJD", "ABCABC"},
      {"only line breaks", "\r\n\n", ""},
      {"leftover bits accepted after one pad", "QUJ=", "AB"},
      {"leftover bits accepted after two pads", "QR==", "A"},
      // A quantum cut short by the end: the length less its significant characters.
      {"one character", "Q", At(0)},
      {"two characters", "QQ", At(0)},
      {"three characters", "QUJ", At(0)},
      {"short second quantum", "QUJDQQ", At(4)},
      {"short quantum with a line break", "QUJD\nQ", At(5)},
      {"line break inside a short quantum", "Q\nQ", At(1)},
      // Padding faults.
      {"lone pad", "=", At(0)},
      {"pad after one character", "Q===", At(1)},
      {"pad after one character in second quantum", "QUJDQ===", At(5)},
      {"one pad where two are needed", "QQ=", At(3)},
      {"one pad then line break", "QQ=\n", At(4)},
      {"pad then other character", "QQ=x", At(2)},
      {"pad, line break, other character", "QQ=\nx", At(3)},
      {"data after padding", "QQ==QQ==", At(4)},
      {"character after padding", "QQ==x", At(4)},
      {"third pad", "QQ===", At(4)},
      {"second pad after three characters", "QUJ==", At(4)},
      {"space after padding and line break", "QQ==\n ", At(5)},
      // Characters outside the alphabet.
      {"bang", "QU!D", At(2)},
      {"leading space", " QQ==", At(0)},
      {"tab at the end", "QUJD\t", At(4)},
      {"url-safe alphabet", "-_-_", At(0)},
      {"NUL byte", std::string("QU\0D", 4), At(2)},
      {"high byte", "QUJD\xc3\xa9", At(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.input), c.expected);
  }
}

TEST(Base64Test, EncodeRoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
  for (size_t n = 0; n <= 7; ++n) {
    SCOPED_TRACE(n);
    // The longest slice ends at 7 * 31 + 7 = 224, inside the 256 bytes. Lengths 0 to 7 meet each
    // of the three padding forms at least twice.
    const std::string in = bytes.substr(n * 31, n);
    // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(EncodeBase64(in).size(), (n + 2) / 3 * 4);
    EXPECT_EQ(Decode(EncodeBase64(in)), in);
  }
  EXPECT_EQ(Decode(EncodeBase64(bytes)), bytes);
  EXPECT_EQ(EncodeBase64("ABC\xff"), "QUJD/w==");
}

}  // namespace
}  // namespace glv::release
