// The updater's command-line flag parser: text and integer flags written as "-name value" or
// "-name=value" (one or two dashes), with errors returned to the caller instead of ending the
// process, and the usage text that goes with them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace glv::driver {

// The message of a help request (-h, -help, --h, --help).
inline constexpr std::string_view kHelpRequested = "flag: help requested";

// Reads a signed 64-bit integer: an optional sign, then a 0x, 0o or 0b prefix (any case) for
// base 16, 8 or 2, a leading 0 for base 8, else base 10. Underscores may separate digits, and
// may follow a base prefix, but may not begin or end the number or come twice in a row
// ("1_000", "0x_ff" and "0_7" read; "_1", "1_" and "1__0" do not). Fails with "parse error"
// or "value out of range".
Result<int64_t> ParseInteger(std::string_view text);

class FlagSet {
 public:
  // `name` is the command word, shown in the usage text.
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Register flags. Each target is assigned as soon as its flag is parsed (so a later error
  // leaves it set) and must outlive Parse. A flag with an empty usage text is parsed like any
  // other but left out of the usage text.
  void AddString(std::string name, std::string* target, std::string usage);
  void AddInt64(std::string name, int64_t* target, std::string usage);

  // Parses flags from the front of `args` until the first argument that is not a flag ("",
  // "-" or one not beginning with a dash), or up to and including "--"; the rest is ignored.
  // A repeated flag keeps the last value. On failure returns the error and, in
  // `diagnostics`, the text meant for standard error: the message line (except for a help
  // request) followed by the usage text.
  Status Parse(std::span<const std::string> args, std::string* diagnostics);

  // "Usage of <name>:" then every flag that has a usage text, sorted by name, with its value
  // kind and usage text.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::variant<std::string*, int64_t*> target;
    std::string usage;
  };
  const Flag* Find(std::string_view name) const;

  std::string name_;
  std::vector<Flag> flags_;
};

}  // namespace glv::driver
