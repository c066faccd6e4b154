// Names compared without regard to letter case, as Windows' file systems compare them:
// Unicode simple case folding, without normalisation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glv {

// `cp` folded by Unicode simple case folding (the C and S mappings of CaseFolding.txt): "A"
// and "a" give "a", "É" and "é" give "é", "Σ", "σ" and "ς" give "σ". Code points without a
// mapping, and values that are not code points, come back unchanged.
uint32_t FoldCase(uint32_t cp);

// `s` with every code point folded. Bytes that are not valid UTF-8 are kept as they are, so
// two texts fold to the same bytes exactly when they are equal but for letter case.
std::string FoldCase(std::string_view s);

}  // namespace glv
