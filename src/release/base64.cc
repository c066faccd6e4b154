// Strict standard Base64. The error positions are part of the updater's observable output
// (a bad payload's message reaches the result document), so the decoder is written to report
// them exactly as follows.
//
// The text is read in quanta of 4 significant characters; CR and LF are skipped wherever
// they stand and do not count towards a quantum. With i the index of the next character to
// read and n the significant characters of the current quantum read so far:
//  - end of text with n == 0: done.
//  - end of text with 1 <= n <= 3 (a quantum cut short): error at i - n, i.e. the length of
//    the text less the quantum's significant characters. For "Q" and "QQ" that is 0.
//  - a character of the alphabet: taken, n + 1.
//  - a character that is neither in the alphabet, nor CR/LF, nor "=": error at its index.
//  - "=" with n < 2: error at the index of that "=".
//  - "=" with n == 2: a second "=" must follow after any line breaks. If the text ends first,
//    error at the length of the text ("QQ=" -> 3); if another character follows, error at
//    the index just before that character ("QQ=x" -> 2).
//  - after the padding (n == 2 or n == 3) only line breaks may follow; the first other
//    character is an error at its index ("QQ==QQ==" -> 4).
// Bits left over in the last significant character of a padded quantum are ignored rather
// than refused, so "QR==" decodes like "QQ==".
#include "release/base64.h"

#include <array>
#include <cstdint>

namespace glv::release {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

Error Illegal(size_t position) {
  return Error("illegal base64 data at input byte " + std::to_string(position));
}

// Appends the first `count` bytes of the 24-bit group held in `q`.
void Emit(std::string& out, const uint32_t (&q)[4], int count) {
  const uint32_t group = (q[0] << 18) | (q[1] << 12) | (q[2] << 6) | q[3];
  out.push_back(static_cast<char>(group >> 16));
  if (count > 1) out.push_back(static_cast<char>(group >> 8));
  if (count > 2) out.push_back(static_cast<char>(group));
}

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const size_t size = text.size();
  size_t i = 0;
  for (;;) {
    uint32_t q[4] = {0, 0, 0, 0};
    int n = 0;
    while (n < 4) {
      if (i == size) {
        if (n == 0) return out;
        return Illegal(i - n);
      }
      const char c = text[i++];
      const int8_t v = kDecode[static_cast<unsigned char>(c)];
      if (v >= 0) {
        q[n++] = static_cast<uint32_t>(v);
        continue;
      }
      if (IsLineBreak(c)) continue;
      if (c != '=' || n < 2) return Illegal(i - 1);
      if (n == 2) {
        while (i < size && IsLineBreak(text[i])) ++i;
        if (i == size) return Illegal(size);
        if (text[i] != '=') return Illegal(i - 1);
        ++i;
      }
      while (i < size && IsLineBreak(text[i])) ++i;
      if (i < size) return Illegal(i);
      Emit(out, q, n - 1);
      return out;
    }
    Emit(out, q, 3);
  }
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace glv::release
