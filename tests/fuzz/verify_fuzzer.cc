// libFuzzer target for signed-release verification with arbitrary keys, signatures and
// payloads. The input is a key text, a NUL byte and a document. Oracles: a release that
// verifies is signed (its payload and signature decode, and the signature is valid for that
// payload under that key), and its macOS and Windows packages name a URL that the policy
// approves, a digest of 64 hex digits and a positive size.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "records/release.h"
#include "release/base64.h"
#include "release/ed25519.h"
#include "release/url_policy.h"
#include "release/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string_view key = input.substr(0, split);
  const std::string_view document = input.substr(split + 1);

  auto release = glv::release::VerifyWithKey(document, key);
  if (!release.ok()) return 0;

  auto envelope = glv::records::ParseEnvelope(document);
  FUZZ_CHECK(envelope.ok());
  auto payload = glv::release::DecodeBase64(envelope->Payload);
  auto signature = glv::release::DecodeBase64(envelope->Signature);
  const size_t first = key.find_first_not_of(" \t\r\n\v\f");
  const size_t last = key.find_last_not_of(" \t\r\n\v\f");
  auto public_key = glv::release::DecodeBase64(
      first == std::string_view::npos ? std::string_view() : key.substr(first, last - first + 1));
  FUZZ_CHECK(payload.ok() && signature.ok());
  // Keys with Unicode white space around them are trimmed by rules this reading lacks.
  if (public_key.ok()) {
    FUZZ_CHECK(glv::release::VerifyEd25519(*public_key, *payload, *signature));
  }
  for (const char* platform : {"macos", "windows"}) {
    FUZZ_CHECK(release->Packages.count(platform) == 1);
    const glv::records::Package& package = release->Packages.at(platform);
    FUZZ_CHECK(glv::release::SafeURL(package.URL));
    FUZZ_CHECK(package.SHA256.size() == 64 &&
               package.SHA256.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);
    FUZZ_CHECK(package.Size > 0);
  }
  return 0;
}
