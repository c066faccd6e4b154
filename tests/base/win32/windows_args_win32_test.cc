// The command-line split against the system's own CommandLineToArgvW, case by case.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include "base/windows_args.h"
#include "base/windows_split_cases.h"
#include "platform/win32/wide.h"

namespace glv {
namespace {

TEST(WindowsArgsWin32, TheTableIsWhatTheSystemSplits) {
  for (const WindowsSplitCase& c : kWindowsSplitCases) {
    SCOPED_TRACE(c.line);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(platform::win32::Wide(c.line).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < count; ++i) got.push_back(platform::win32::Utf8(split[i]));
    LocalFree(split);
    EXPECT_EQ(got, c.args);
    EXPECT_EQ(SplitWindowsCommandLine(c.line), got);
  }
}

}  // namespace
}  // namespace glv
