// libFuzzer target for the hex decoder. Oracles: any bytes encode to text that decodes back
// to them; a text that decodes is exactly the encoding of its bytes, but for letter case.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "release/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto hex = glv::release::DecodeHex(text);
  if (hex) {
    FUZZ_CHECK(hex->size() * 2 == size);
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    FUZZ_CHECK(glv::release::EncodeHex(*hex) == lower);
  }
  auto hex_round = glv::release::DecodeHex(glv::release::EncodeHex(text));
  FUZZ_CHECK(hex_round && *hex_round == text);
  return 0;
}
