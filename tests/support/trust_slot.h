// Updater files for tests of the trusted key: a small stand-in that holds a trust slot, and a
// copy of a real updater whose slot names another key (the updater reads its key from that
// slot, so the copy trusts what the slot now says).
#pragma once

#include <string>
#include <string_view>

namespace glv::testing {

// `prefix`, then a trust slot with `key` (Base64, or "" for none) and `version`.
std::string FakeUpdater(std::string_view key, std::string_view version = GLV_PROJECT_VERSION,
                        std::string_view prefix = "the new updater");

// `updater` with the key of its one trust slot replaced by `key` (44 characters of Base64);
// fails the test and returns "" when the bytes hold no slot or more than one.
std::string WithTrustedKey(std::string updater, std::string_view key);

}  // namespace glv::testing
