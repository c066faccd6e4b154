// The flag parser and its integer and quoting rules.
#include "driver/flags.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace glv::driver {
namespace {

// Sets bit 0x20, which turns 'A'..'Z' into 'a'..'z' and leaves digits as they are. No other byte
// lands on a letter, so a range or equality test on the result matches just the two cases of that
// letter.
unsigned char Lower(unsigned char c) { return c | ('x' - 'X'); }

// Underscores are separators: each must stand between digits, or between a base prefix and
// a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    // The prefix counts as a digit, so an underscore may follow it directly, as in "0x_ff".
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // An underscore still pending here ended the number, as in "1_".
  return saw != '_';
}

enum class Outcome { kOk, kSyntax, kRange };

// The unsigned part of ParseInteger. Digits are checked one by one and overflow ends the
// scan at once, so "99999999999999999999x" is out of range, not malformed.
Outcome ParseUnsigned(std::string_view s, uint64_t* out) {
  if (s.empty()) return Outcome::kSyntax;
  // Kept with its prefix: the underscore check needs to see the "0x" or leading "0" that is cut
  // from `s` below.
  const std::string_view whole = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" falls through to base 8, where
    // 'x' is no digit and gives a syntax error. A lone "0" also takes base 8, leaves nothing to
    // scan and reads as 0.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  // The smallest `n` whose product with `base` no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162, since ten times that is 18446744073709551620, above the maximum
  // 18446744073709551615.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const unsigned char c : s) {
    uint64_t digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = Lower(c) - 'a' + 10;
    } else {
      return Outcome::kSyntax;
    }
    if (digit >= base) return Outcome::kSyntax;
    if (n >= cutoff) return Outcome::kRange;
    n *= base;
    const uint64_t next = n + digit;
    // The product fitted, but adding the digit may still wrap: 18446744073709551610 + 6 becomes 0,
    // which is less than `n`.
    if (next < n) return Outcome::kRange;
    n = next;
  }
  // Checked only after the whole scan, so a number that overflows reports its range even if its
  // underscores are misplaced.
  if (underscores && !UnderscoresOk(whole)) return Outcome::kSyntax;
  *out = n;
  return Outcome::kOk;
}

}  // namespace

Result<int64_t> ParseInteger(std::string_view text) {
  const Error parse_error("parse error");
  const Error range_error("value out of range");
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  switch (ParseUnsigned(text, &magnitude)) {
    case Outcome::kSyntax:
      return parse_error;
    case Outcome::kRange:
      return range_error;
    case Outcome::kOk:
      break;
  }
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // The negative side reaches one further: "-9223372036854775808" reads, while the same digits
  // without the sign are out of range.
  if (negative ? magnitude > kLimit : magnitude >= kLimit) return range_error;
  // Two's complement negation in unsigned arithmetic also covers -2^63.
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

void FlagSet::AddString(std::string name, std::string* target, std::string usage) {
  flags_.push_back({std::move(name), target, std::move(usage)});
}

void FlagSet::AddInt64(std::string name, int64_t* target, std::string usage) {
  flags_.push_back({std::move(name), target, std::move(usage)});
}

// The first registration of a name wins. The pointer goes into `flags_`, so adding another flag
// may invalidate it.
const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

Status FlagSet::Parse(std::span<const std::string> args, std::string* diagnostics) {
  const auto fail = [&](std::string message) -> Status {
    *diagnostics = message + "\n" + Usage();
    return Error(std::move(message));
  };
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    // From here `next` stands on the argument after the flag, which may turn out to be its value.
    ++next;

    std::string_view value;
    bool has_value = false;
    // Splits at the first "=", so "-work=a=b" gives the value "a=b", and "-work=" gives an empty
    // value that still counts as given.
    if (const size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    const Flag* flag = Find(name);
    if (flag == nullptr) {
      // Reached only when no flag of that name is registered, so a registered "h" or "help" would
      // take precedence.
      if (name == "help" || name == "h") {
        *diagnostics = Usage();
        return Error(std::string(kHelpRequested));
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    // Without "=", the next argument is the value whatever it looks like.
    if (!has_value && next < args.size()) {
      // "-parent -5" therefore reads -5, and "-work -url" sets the workspace to "-url".
      value = args[next++];
      has_value = true;
    }
    if (!has_value) return fail("flag needs an argument: -" + std::string(name));

    if (auto* const* text = std::get_if<std::string*>(&flag->target)) {
      **text = std::string(value);
    } else {
      Result<int64_t> number = ParseInteger(value);
      // A number that fails to parse leaves its target untouched.
      if (!number.ok()) {
        return fail("invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " +
                    number.error().message());
      }
      *std::get<int64_t*>(flag->target) = *number;
    }
  }
  return OkStatus();
}

std::string FlagSet::Usage() const {
  // Sorts pointers, so the registration order in `flags_` stays as it was.
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) {
    if (!flag.usage.empty()) sorted.push_back(&flag);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + name_ + ":\n";
  for (const Flag* flag : sorted) {
    out += "  -" + flag->name;
    out += std::holds_alternative<std::string*>(flag->target) ? " string" : " int";
    out += "\n    \t";
    // A line break inside a usage text is followed by the same indent, which keeps further lines
    // aligned under the first.
    for (const char c : flag->usage) out += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    out += '\n';
  }
  return out;
}

}  // namespace glv::driver
