// records/ (glv_records): the release record (here) and the install journal (transaction.h),
// the two records that glenvarrow-host reads as well.
//
// The signed release records: the envelope the release endpoint serves, the release it
// carries and the per-platform packages, with their JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace glv::records {

// Where the chunk index of a package lies, for a differential download: its URL, and the
// size and SHA-256 that the index file must have.
struct PackageIndex {
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
};

struct Package {
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
  // The package's `index` member, when the release names one. Updaters that know no index
  // ignore the member, so a release with one serves them unchanged.
  std::optional<PackageIndex> Index;
};

struct Release {
  std::string ID;
  int64_t Sequence = 0;
  std::string Version;
  std::map<std::string, Package> Packages;  // by platform name; sorted, as written
};

struct Envelope {
  std::string Payload;    // Base64 of the release document
  std::string Signature;  // Base64 of the 64-byte Ed25519 signature
};

// Reads records with the updater's JSON reading rules. Fails on any parse or type error.
Result<Envelope> ParseEnvelope(std::string_view json);
Result<Release> ParseRelease(std::string_view json);
// The same for a release already parsed as part of a larger document (a result document).
Result<Release> ReadRelease(const json::Value& doc);

// Writes `r` as id, sequence, version, packages (platforms sorted; url, sha256, size): the
// release as the result document of `check` reports it, without any package's index.
void WriteRelease(json::Writer& w, const Release& r);
// The same with each package's index, as the publisher signs it: an `index` member (url,
// sha256, size) after `size` in each package that has one.
void WriteReleasePayload(json::Writer& w, const Release& r);

}  // namespace glv::records
