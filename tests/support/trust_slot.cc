#include "support/trust_slot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "release/trust_slot.h"

namespace glv::testing {

std::string FakeUpdater(std::string_view key, std::string_view version, std::string_view prefix) {
  std::string slot(sizeof(release::TrustSlot), '\0');
  const std::string marker = release::TrustMarker();
  std::copy(marker.begin(), marker.end(), slot.begin());
  std::copy(version.begin(), version.end(), slot.begin() + release::kTrustVersionOffset);
  std::copy(key.begin(), key.end(), slot.begin() + release::kTrustKeyOffset);
  return std::string(prefix) + slot + "\n";
}

std::string WithTrustedKey(std::string updater, std::string_view key) {
  const std::string marker = release::TrustMarker();
  const size_t at = updater.find(marker);
  if (at == std::string::npos || updater.find(marker, at + 1) != std::string::npos) {
    ADD_FAILURE() << "not exactly one trust slot in the updater";
    return "";
  }
  std::string field(sizeof(release::TrustSlot::key), '\0');
  std::copy(key.begin(), key.end(), field.begin());
  updater.replace(at + release::kTrustKeyOffset, field.size(), field);
  return updater;
}

}  // namespace glv::testing
