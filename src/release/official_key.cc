// The key and version that this build was made with, read from its trust slot, and Verify,
// which checks releases against that key. Apart from verify.cc, so that a program that only
// calls VerifyWithKey (the publisher's tool) links no slot and holds no marker.
#include <string>

#include "release/trust_slot.h"
#include "release/verify.h"

namespace glv::release {
namespace {

// The text of a NUL-padded field of the slot, read byte by byte through the volatile view.
std::string FieldText(const volatile char* field, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && field[i] != '\0'; ++i) text += field[i];
  return text;
}

}  // namespace

std::string_view officialPublicKey() {
  static const std::string key = FieldText(kOfficialTrustSlot.key, sizeof kOfficialTrustSlot.key);
  return key;
}

std::string_view UpdaterVersion() {
  static const std::string version =
      FieldText(kOfficialTrustSlot.version, sizeof kOfficialTrustSlot.version);
  return version;
}

Result<records::Release> Verify(std::string_view document) {
  return VerifyWithKey(document, officialPublicKey());
}

}  // namespace glv::release
