// The updater's trusted key and version, kept in its file behind a fixed marker so that the
// publisher's tool reads them from a Windows exe or a Linux build alike, without running it.
#pragma once

#include <cstddef>
#include <string>

namespace glv::release {

// The marker, in two halves. Only the updater's own slot joins them, at compile time; a reader
// joins them at run time (TrustMarker), so that nothing else in the updater, nor anything in
// the publisher's tool, holds the whole marker.
#define GLV_TRUST_MARKER_HEAD "GlenvarrowUpdater trusted key"
#define GLV_TRUST_MARKER_TAIL "\x01\x8e"

// What the updater's file holds behind the marker: plain characters, each field ended and
// padded with NULs, so that the layout is the same in the ELF and the PE build.
struct TrustSlot {
  char marker[32];   // the marker's 31 characters and a NUL
  char version[16];  // the updater's version ("1.0.0"), at most 15 characters
  char key[45];      // the trusted key as standard Base64 (44 characters), empty for none
};
static_assert(sizeof(TrustSlot) == 93, "TrustSlot's fields are all char arrays");

inline constexpr size_t kTrustMarkerSize = sizeof(TrustSlot::marker);
inline constexpr size_t kTrustVersionOffset = offsetof(TrustSlot, version);
inline constexpr size_t kTrustKeyOffset = offsetof(TrustSlot, key);

// The 32 bytes that open the slot (the marker and its NUL), joined here at run time.
inline std::string TrustMarker() {
  std::string marker = GLV_TRUST_MARKER_HEAD;
  marker += GLV_TRUST_MARKER_TAIL;
  marker += '\0';
  return marker;
}

// The updater's own slot. Volatile: every read of it is a real read of those bytes, so no
// optimiser folds the key into code or drops the marker as unused, and a copy of the updater
// whose slot was written over trusts what its slot now says.
extern const volatile TrustSlot kOfficialTrustSlot;

}  // namespace glv::release
