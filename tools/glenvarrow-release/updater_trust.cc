// The marker is looked for in a window that keeps, from one chunk to the next, what a marker
// and its slot may still need; the marker is joined only at run time (TrustMarker), so that
// this tool's own file holds none.
#include "updater_trust.h"

#include <algorithm>
#include <memory>

#include "release/base64.h"
#include "release/trust_slot.h"

namespace glv::pack {
namespace {

constexpr size_t kChunk = 256 * 1024;

// The text of a NUL-padded field, or nothing when no NUL ends it.
std::optional<std::string> FieldText(std::string_view field) {
  const size_t end = field.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(field.substr(0, end));
}

std::optional<UpdaterTrust> ParseSlot(std::string_view slot) {
  const std::optional<std::string> version =
      FieldText(slot.substr(release::kTrustVersionOffset, sizeof(release::TrustSlot::version)));
  const std::optional<std::string> key =
      FieldText(slot.substr(release::kTrustKeyOffset, sizeof(release::TrustSlot::key)));
  if (!version || version->empty() || !key) return std::nullopt;
  if (!std::all_of(version->begin(), version->end(), [](char c) { return c > ' ' && c < 127; })) {
    return std::nullopt;
  }
  UpdaterTrust trust{*version, ""};
  if (!key->empty()) {
    Result<std::string> raw = release::DecodeBase64(*key);
    if (!raw.ok() || raw->size() != 32 || key->size() != 44) return std::nullopt;
    trust.key = std::move(raw).value();
  }
  return trust;
}

std::string KeyText(std::string_view key) { return release::EncodeBase64(key); }

}  // namespace

const std::string_view kNotAnUpdater = "not a GlenvarrowUpdater build";

Result<std::optional<UpdaterTrust>> ReadUpdaterTrust(const ReadFunction& read) {
  const std::string marker = release::TrustMarker();
  const size_t slot_size = sizeof(release::TrustSlot);
  auto chunk = std::make_unique<char[]>(kChunk);
  // window[0, next) holds no marker that is not counted yet; a marker starting at `next` or
  // later may still be found once more bytes are in.
  std::string window;
  size_t next = 0;
  int markers = 0;
  std::optional<UpdaterTrust> trust;
  for (bool end = false; !end;) {
    GLV_ASSIGN_OR_RETURN(const size_t got, read(chunk.get(), kChunk));
    end = got == 0;
    window.append(chunk.get(), got);
    for (;;) {
      const size_t at = window.find(marker, next);
      if (at == std::string::npos) {
        if (window.size() >= marker.size()) next = window.size() - marker.size() + 1;
        break;
      }
      if (at + slot_size > window.size() && !end) {
        next = at;  // its slot is not all in yet
        break;
      }
      ++markers;
      if (at + slot_size <= window.size()) {
        trust = ParseSlot(std::string_view(window).substr(at, slot_size));
      } else {
        trust.reset();
      }
      next = at + 1;
    }
    window.erase(0, next);
    next = 0;
  }
  if (markers != 1) return std::optional<UpdaterTrust>();
  return trust;
}

Status CheckUpdaterTrust(const UpdaterTrust& trust, std::string_view what, std::string_view signing,
                         std::string_view next) {
  if (trust.key == next) return OkStatus();
  const std::string trusted = trust.key.empty() ? "no key" : KeyText(trust.key);
  const std::string next_text = KeyText(next);
  const std::string expected = next == signing
                                   ? "the signing key " + next_text
                                   : "the new key " + next_text + " given with --rotate-to";
  return Error(std::string(what) + " trusts " + trusted + ", not " + expected +
               ": players who install it could never take another update signed with " + next_text);
}

}  // namespace glv::pack
