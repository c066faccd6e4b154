// Quoting arguments for a Windows command line, and splitting one.
#include "base/windows_args.h"

#include <gtest/gtest.h>

#include "base/windows_split_cases.h"

namespace glv {
namespace {

// Checks quoting and splitting separately, then joins them in a round trip. Quoting is compared as
// exact text, so a longer form that would split back to the same argument still fails. Splitting
// runs over the table that the Windows test compares with CommandLineToArgvW.
TEST(WindowsArgs, QuotesOnlyWhatTheSplitWouldChange) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
  // Backslashes double only in front of a quote: a\"b becomes "a\\\"b", and a trailing backslash
  // doubles when a closing quote follows it, but stays single in the unquoted C:\no\spaces\.
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"C:\\Users\\John Smith\\healthy", "\"C:\\Users\\John Smith\\healthy\""},
      {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"Zoë Пользователь", "\"Zoë Пользователь\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::string line;
    AppendWindowsArgument(line, c.arg);
    EXPECT_EQ(line, c.quoted);
  }
  // The program is expected in quotes even without a space in its path, while arguments are quoted
  // only when they need it.
  EXPECT_EQ(WindowsCommandLine("C:\\Games\\Glenvarrow.exe", {"--", "--update-ack", "a b"}),
            "\"C:\\Games\\Glenvarrow.exe\" -- --update-ack \"a b\"");
}

TEST(WindowsArgs, SplitsAsTheSystemDoes) {
  for (const WindowsSplitCase& c : kWindowsSplitCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args);
  }
}

TEST(WindowsArgs, SplitGivesBackWhatWasQuoted) {
  const std::vector<std::string> args = {"plain",
                                         "",
                                         "C:\\Users\\John Smith\\healthy",
                                         "C:\\no\\spaces\\",
                                         "C:\\dir with space\\",
                                         "say \"hi\"",
                                         "a\\\"b",
                                         "tab\there",
                                         "\"",
                                         "\"\"",
                                         "two\\\\",
                                         "Zoë Пользователь"};
  const std::string program = "C:\\Program Files\\Glenvarrow\\GlenvarrowUpdater.exe";
  // The split returns the program as its first element, so it goes in front of the arguments.
  std::vector<std::string> expected = {program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(SplitWindowsCommandLine(WindowsCommandLine(program, args)), expected);
}

}  // namespace
}  // namespace glv
