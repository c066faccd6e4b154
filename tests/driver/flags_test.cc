// The command-line flag parser: syntax, stopping rules, integer reading, exact messages.
#include "driver/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/options.h"
#include "driver/driver.h"

namespace glv::driver {
namespace {

// Gathers everything the flags can set, so one comparison covers them all. The cases fill it by
// position: {"R", "W", "U", "E", 7} is result, work, url, executable, parent.
struct Parsed {
  std::string result, work, url, executable;
  int64_t parent = 0;
  bool operator==(const Parsed&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints readable fields when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  return os << "{result=" << p.result << " work=" << p.work << " url=" << p.url
            << " executable=" << p.executable << " parent=" << p.parent << "}";
}

// The arguments start after the command, since the parser never sees the program name or the
// command itself.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;  // empty: parsing succeeds
  Parsed want;        // the fields after parsing, successful or not
};

TEST(FlagsTest, ParsesTheUpdaterCommandLine) {
  // A flag without an equals sign takes the next argument whatever it is: in "-work -url -parent
  // -5" the workspace becomes "-url" and parsing goes on at -parent. With an equals sign the value
  // starts after the first one, so "-url=a=b" gives "a=b". Parsing ends quietly at a word, a lone
  // dash, an empty argument or "--". Errors name a flag with one dash even if two were typed, but
  // bad syntax is quoted as given.
  const ParseCase cases[] = {
      {"nothing", {}, "", {}},
      {"every flag",
       {"-work", "W", "-url", "U", "-executable", "E", "-parent", "7", "-result", "R"},
       "",
       {"R", "W", "U", "E", 7}},
      {"two dashes and equals",
       {"--work=W", "--parent=-3", "-url=a=b"},
       "",
       {"", "W", "a=b", "", -3}},
      {"value taken whatever it looks like",
       {"-work", "-url", "-parent", "-5"},
       "",
       {"", "-url", "", "", -5}},
      {"empty value after equals", {"-work=", "-url", ""}, "", {}},
      {"last repeat wins", {"-work", "a", "-work=b", "--work", "c"}, "", {"", "c", "", "", 0}},
      {"stops at a word", {"-work", "W", "extra", "-url", "U"}, "", {"", "W", "", "", 0}},
      {"stops at a single dash", {"-work", "W", "-", "-url", "U"}, "", {"", "W", "", "", 0}},
      {"stops at an empty argument", {"-work", "W", "", "-bogus"}, "", {"", "W", "", "", 0}},
      {"stops after double dash", {"-work", "W", "--", "-url", "U"}, "", {"", "W", "", "", 0}},
      {"nothing after the stop is looked at", {"x", "---", "-h"}, "", {}},

      {"help -h", {"-h"}, "flag: help requested", {}},
      {"help -help", {"-work", "W", "-help"}, "flag: help requested", {"", "W", "", "", 0}},
      {"help --h", {"--h"}, "flag: help requested", {}},
      {"help --help", {"--help"}, "flag: help requested", {}},
      {"help with a value", {"-help=1"}, "flag: help requested", {}},
      {"unknown flag", {"-bogus", "x"}, "flag provided but not defined: -bogus", {}},
      {"unknown flag with value", {"--bogus=x"}, "flag provided but not defined: -bogus", {}},
      {"names are case-sensitive", {"-Work", "W"}, "flag provided but not defined: -Work", {}},
      {"three dashes", {"---x"}, "bad flag syntax: ---x", {}},
      {"three dashes alone", {"---"}, "bad flag syntax: ---", {}},
      {"name starting with equals", {"-=x"}, "bad flag syntax: -=x", {}},
      {"two dashes then equals", {"--=x"}, "bad flag syntax: --=x", {}},
      {"missing value", {"-work"}, "flag needs an argument: -work", {}},
      {"missing integer value", {"--parent"}, "flag needs an argument: -parent", {}},
      {"bad integer",
       {"-parent", "abc"},
       "invalid value \"abc\" for flag -parent: parse error",
       {}},
      {"empty integer", {"-parent="}, "invalid value \"\" for flag -parent: parse error", {}},
      {"integer out of range",
       {"-parent", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -parent: value out of range",
       {}},
      {"value quoted in the message",
       {"-parent", "a\"b\\\n\xff"},
       "invalid value \"a\\\"b\\\\\\n\\xff\" for flag -parent: parse error",
       {}},

      {"result set before an error stays set",
       {"-result", "R", "-bogus"},
       "flag provided but not defined: -bogus",
       {"R", "", "", "", 0}},
      {"result after an error is never read",
       {"-bogus", "-result", "R"},
       "flag provided but not defined: -bogus",
       {}},
      {"fields set before an error stay set",
       {"-parent", "9", "-result", "R", "-parent", "x"},
       "invalid value \"x\" for flag -parent: parse error",
       {"R", "", "", "", 9}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh targets for each case keep values from leaking into the next. The flag set writes into
    // opts and result_path, so both are declared before it and outlive it.
    options opts;
    std::string result_path;
    FlagSet flags = CommandFlags("check", opts, result_path);
    std::string diagnostics;
    const Status status = flags.Parse(c.args, &diagnostics);
    EXPECT_EQ(status.ok() ? "" : status.error().message(), c.error);
    // Checked after failures too: flags read before the error keep their values, so a -result
    // given ahead of a bad flag is still known. A value that fails to parse leaves the field
    // alone, as with "-parent 9" followed by "-parent x", which stays 9.
    EXPECT_EQ((Parsed{result_path, opts.work, opts.url, opts.executable, opts.parent}), c.want);
    if (status.ok()) {
      // A successful parse explains nothing; the text for failures is checked in the usage test.
      EXPECT_EQ(diagnostics, "");
    }
  }
}

TEST(FlagsTest, UsageListsTheFlagsSortedAfterTheMessage) {
  // The heading carries the command name given to CommandFlags. Each flag takes two lines, its
  // name with the value type and then an indented description, in alphabetical order of the names.
  const std::string usage =
      "Usage of download:\n"
      "  -executable string\n    \tinstalled game\n"
      "  -parent int\n    \tgame PID\n"
      "  -result string\n    \tresult file\n"
      "  -url string\n    \trelease endpoint\n"
      "  -work string\n    \tupdate workspace\n";
  options opts;
  std::string result_path;
  FlagSet flags = CommandFlags("download", opts, result_path);
  EXPECT_EQ(flags.Usage(), usage);

  const std::vector<std::string> bogus = {"-x"};
  std::string diagnostics;
  EXPECT_FALSE(flags.Parse(bogus, &diagnostics).ok());
  // The message comes first on a line of its own, followed by the same text that Usage returns.
  EXPECT_EQ(diagnostics, "flag provided but not defined: -x\n" + usage);

  // A help request is not an error to explain: only the usage text.
  const std::vector<std::string> help = {"--help"};
  // diagnostics still holds the text of the failed parse above, so the comparison below also shows
  // that Parse replaces the string and does not add to it.
  EXPECT_FALSE(flags.Parse(help, &diagnostics).ok());
  EXPECT_EQ(diagnostics, usage);
}

// The prefix picks the base: 0x is 16, 0b is 2, and 0o or a bare leading zero is 8, so "017" is 1
// * 8 + 7 = 15.
TEST(FlagsTest, ParseIntegerReadsBasePrefixesSignsAndSeparators) {
  struct Case {
    const char* input;
    int64_t want;
  };
  // An underscore may stand between digits or right after a prefix, as in "0x_1F", and a leading
  // zero counts as a prefix, so "0_17" is octal 15. INT64_MIN must be readable in decimal and in
  // hex although its magnitude is one more than INT64_MAX, so the sign matters when the range is
  // checked.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+42", 42},
      {"1234", 1234},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"-0x8000000000000000", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_17", 15},
      {"0b1_0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<int64_t> got = ParseInteger(c.input);
    // Stops here on a failure, because the next line reads a value that only a successful result
    // has.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FlagsTest, ParseIntegerRejectsMalformedAndOversizedValues) {
  struct Case {
    const char* input;
    const char* error;
  };
  // "08" fails because the leading zero makes it octal, where 8 is not a digit. Underscores may
  // not lead, trail or double up, and spaces are not trimmed. The limits differ by sign:
  // 9223372036854775808 is too large, while the same digits after a minus are accepted in the test
  // above. 18446744073709551616 is 2^64, which would wrap to 0 in unsigned 64-bit arithmetic and
  // must still be reported as out of range.
  const Case cases[] = {
      {"", "parse error"},
      {"-", "parse error"},
      {"+-1", "parse error"},
      {"abc", "parse error"},
      {" 1", "parse error"},
      {"1 ", "parse error"},
      {"1.0", "parse error"},
      {"0b102", "parse error"},
      {"08", "parse error"},
      {"0o8", "parse error"},
      {"0x", "parse error"},
      {"0xg", "parse error"},
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"1__0", "parse error"},
      {"0x1F_", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0x8000000000000000", "value out of range"},
      {"18446744073709551616", "value out of range"},
      // Overflow is noticed digit by digit, before the bad character is reached.
      {"99999999999999999999x", "value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<int64_t> got = ParseInteger(c.input);
    // The streamed value is evaluated only when the assertion fails, which is when a value exists,
    // so it shows what was wrongly accepted.
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace glv::driver
