// Simple case folding from the generated table.
#include "base/case_fold.h"

#include <gtest/gtest.h>

#include <string>

namespace glv {
namespace {

TEST(CaseFold, FoldsNamesAsWindowsComparesThem) {
  const struct {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"ASCII", "Glenvarrow.EXE 09_-", "glenvarrow.exe 09_-"},
      {"Latin-1", "\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},                                // ÉTÉ
      {"every second code point", "\xc4\x80\xc4\x81\xc4\xae", "\xc4\x81\xc4\x81\xc4\xaf"},  // Ā ā Į
      {"sigmas", "\xce\xa3\xcf\x82\xcf\x83", "\xcf\x83\xcf\x83\xcf\x83"},  // Σ ς σ
      {"title case", "\xc7\x85\xc7\x84", "\xc7\x86\xc7\x86"},              // ǅ Ǆ
      {"kelvin sign and long s", "\xe2\x84\xaa\xc5\xbf", "ks"},
      {"capital sharp s (status S)", "\xe1\xba\x9e", "\xc3\x9f"},
      {"no simple folding: sharp s, dotted capital I", "\xc3\x9f\xc4\xb0", "\xc3\x9f\xc4\xb0"},
      {"Cherokee small letters fold to capitals", "\xea\xad\xb0", "\xe1\x8e\xa0"},
      {"beyond the BMP", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // Deseret
      {"bytes that are not UTF-8 stay", "A\xff\xc3", "a\xff\xc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FoldCase(c.input), c.want);
  }
}

// The whole table at once: as many code points fold as CaseFolding.txt 15.0 has C and S
// mappings, each to a code point that folds no further.
TEST(CaseFold, TableHoldsEveryMappingOnce) {
  int folded = 0;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const uint32_t to = FoldCase(cp);
    if (to == cp) continue;
    ++folded;
    ASSERT_EQ(FoldCase(to), to) << std::hex << cp;
    ASSERT_LE(to, 0x10FFFFu) << std::hex << cp;
  }
  EXPECT_EQ(folded, 1454);
  EXPECT_EQ(FoldCase(0x110000u), 0x110000u);
}

}  // namespace
}  // namespace glv
