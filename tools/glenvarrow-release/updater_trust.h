// Which key an updater build trusts, read from its file without running it: a Windows exe
// is read on a Linux publisher's machine as well.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glv::pack {

struct UpdaterTrust {
  std::string version;
  std::string key;  // the trusted key's 32 bytes; empty when the build trusts no key
};

// Reads up to `n` bytes into `buffer`; 0 at the end.
using ReadFunction = std::function<Result<size_t>(char* buffer, size_t n)>;

// The version and trusted key of the updater build read through `read` (one chunk at a time,
// whatever its length). Nothing when it is not an updater build: the updater's marker is
// found not exactly once, or what follows it is not a version and a key. Fails with the
// read's own error.
[[nodiscard]] Result<std::optional<UpdaterTrust>> ReadUpdaterTrust(const ReadFunction& read);

// "not a GlenvarrowUpdater build".
extern const std::string_view kNotAnUpdater;

// Refuses an updater that would not take the next release: `trust` must be the key the next
// release will be signed with, `next` (32 bytes), which is the signing key `signing` unless
// the release rotates to another. Messages name both keys (Base64) and what would happen to
// players; `what` names the updater ("the GlenvarrowUpdater.exe in this build").
[[nodiscard]] Status CheckUpdaterTrust(const UpdaterTrust& trust, std::string_view what,
                                       std::string_view signing, std::string_view next);

}  // namespace glv::pack
