// libFuzzer target for the Base64 decoder. Oracles: any bytes encode to text that decodes
// back to them; text that decodes re-encodes to text that decodes to the same bytes, no
// longer than three quarters of the input; an error names a byte inside the input.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "release/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto base64 = glv::release::DecodeBase64(text);
  if (base64.ok()) {
    FUZZ_CHECK(base64->size() <= size / 4 * 3);
    auto again = glv::release::DecodeBase64(glv::release::EncodeBase64(*base64));
    FUZZ_CHECK(again.ok() && *again == *base64);
  } else {
    const std::string& message = base64.error().message();
    const std::string prefix = "illegal base64 data at input byte ";
    FUZZ_CHECK(message.rfind(prefix, 0) == 0);
    const std::string number = message.substr(prefix.size());
    FUZZ_CHECK(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(number.size() <= 20 && std::stoull(number) <= size);
  }
  auto round = glv::release::DecodeBase64(glv::release::EncodeBase64(text));
  FUZZ_CHECK(round.ok() && *round == text);

  return 0;
}
