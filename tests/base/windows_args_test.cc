// Quoting arguments for a Windows command line.
#include "base/windows_args.h"

#include <gtest/gtest.h>

namespace glv {
namespace {

TEST(WindowsArgs, QuotesOnlyWhatTheSplitWouldChange) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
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
  EXPECT_EQ(WindowsCommandLine("C:\\Games\\Glenvarrow.exe", {"--", "--update-ack", "a b"}),
            "\"C:\\Games\\Glenvarrow.exe\" -- --update-ack \"a b\"");
}

}  // namespace
}  // namespace glv
