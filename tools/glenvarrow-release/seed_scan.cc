// Each encoded form is searched in a stream of its own, made from the input by one table per
// form: white space dropped and Base64url read as Base64; for hexadecimal, everything but the
// digits dropped and upper case read as lower. Dropping is safe: a pattern is 30 bytes of a
// secret key, which no other data holds by chance however the characters around it fall.
#include "seed_scan.h"

#include <algorithm>
#include <array>
#include <functional>

#include "release/base64.h"

namespace glv::pack {
namespace {

// What a byte of the input is in the Base64 stream: itself, its Base64 twin (Base64url), 0
// to drop it (white space), or '!' for a character that no Base64 text holds.
constexpr std::array<char, 256> Base64Table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    table[c] = alphabet ? static_cast<char>(c) : '!';
  }
  table['-'] = '+';
  table['_'] = '/';
  for (const char space : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(space)] = 0;
  return table;
}
constexpr std::array<char, 256> kBase64 = Base64Table();

// A hex digit in lower case, or 0.
constexpr std::array<char, 256> HexTable() {
  std::array<char, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<char>(c - 'A' + 'a');
  return table;
}
constexpr std::array<char, 256> kHex = HexTable();

std::string LowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xf];
    out += kDigits[static_cast<unsigned char>(c) & 0xf];
  }
  return out;
}

void WipeString(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

}  // namespace

bool SeedFinder::Lane::Search() {
  const size_t length = patterns.front().size();
  for (const std::string& pattern : patterns) {
    const auto end = text.end();
    if (std::search(text.begin(), end,
                    std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end())) != end) {
      return true;
    }
  }
  // A match that begins in this chunk and ends in the next starts within its last bytes.
  text.erase(0, text.size() - std::min(text.size(), length - 1));
  return false;
}

void SeedFinder::Lane::Wipe() {
  for (std::string& pattern : patterns) WipeString(pattern);
  WipeString(text);
  text.clear();
}

SeedFinder::SeedFinder(std::string_view seed) {
  raw_ = {"raw bytes", {std::string(seed)}, {}};
  // Base64 writes each group of 3 bytes as 4 characters, so the seed's characters depend on
  // where it starts within a group: for each of the 3 starts, the 10 whole groups that lie
  // inside the seed give 40 characters whatever surrounds them.
  base64_.form = "Base64";
  for (size_t skip = 0; skip < 3; ++skip) {
    base64_.patterns.push_back(release::EncodeBase64(seed.substr(skip, 30)));
  }
  hex_ = {"hexadecimal", {LowerHex(seed)}, {}};
}

SeedFinder::~SeedFinder() {
  raw_.Wipe();
  base64_.Wipe();
  hex_.Wipe();
}

void SeedFinder::Reset() {
  for (Lane* lane : {&raw_, &base64_, &hex_}) {
    WipeString(lane->text);
    lane->text.clear();
  }
  zero_held_ = false;
  after_hex_ = false;
  found_ = {};
}

std::string_view SeedFinder::Feed(const char* data, size_t n) {
  if (!found_.empty()) return found_;
  raw_.text.append(data, n);
  if (raw_.Search()) return found_ = raw_.form;

  std::string& b64 = base64_.text;
  const size_t b64_start = b64.size();
  b64.resize(b64_start + n);
  char* b64_out = b64.data() + b64_start;
  std::string& hex = hex_.text;
  const size_t hex_start = hex.size();
  hex.resize(hex_start + n + 1);
  char* hex_out = hex.data() + hex_start;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const char b = kBase64[c];
    *b64_out = b;
    b64_out += b != 0;
    // A "0x" before the digits of a C array is no part of the number: the "0" is held until
    // the next character shows whether an "x" follows.
    if (zero_held_) {
      zero_held_ = false;
      if (c == 'x' || c == 'X') {
        after_hex_ = false;
        continue;
      }
      *hex_out++ = '0';
    }
    const char h = kHex[c];
    if (h == '0' && !after_hex_) {
      zero_held_ = true;
    } else if (h != 0) {
      *hex_out++ = h;
    }
    after_hex_ = h != 0;
  }
  b64.resize(b64_out - b64.data());
  hex.resize(hex_out - hex.data());
  if (base64_.Search()) return found_ = base64_.form;
  if (hex_.Search()) return found_ = hex_.form;
  return {};
}

}  // namespace glv::pack
