// Simple case folding from a table of runs, generated from the Unicode data.
#include "base/case_fold.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace glv {
namespace {

// Every `stride`-th code point from `first` to `last` folds to itself + `delta`. The runs
// are sorted and do not overlap.
struct FoldRun {
  uint32_t first;
  uint32_t last;
  int32_t delta;
  uint32_t stride;
};

constexpr FoldRun kFoldRuns[] = {
#include "base/case_fold_table.inc"
};

}  // namespace

uint32_t FoldCase(uint32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
  // The last run that starts at or before `cp`.
  const FoldRun* run =
      std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), cp,
                       [](uint32_t value, const FoldRun& r) { return value < r.first; });
  if (run == std::begin(kFoldRuns)) return cp;
  --run;
  if (cp > run->last || (cp - run->first) % run->stride != 0) return cp;
  return static_cast<uint32_t>(static_cast<int64_t>(cp) + run->delta);
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(s, i, &cp);
    if (length == 0) {
      out += s[i++];
    } else if (cp < 0x80) {
      out += static_cast<char>(FoldCase(cp));
      i += 1;
    } else {
      AppendUtf8(out, FoldCase(cp));
      i += length;
    }
  }
  return out;
}

}  // namespace glv
