// The progress record of a download whose release names a chunk index (`kProgressFile`): the
// updater writes it as the download goes and leaves it when the run ends, for the game's
// progress bar. Nothing reads it as proof of anything: a run goes on only from the part file's
// chunks that hash to the index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glv::records {

struct DownloadProgress {
  // The package is fetched whole (the differential download fell back): the part file's size
  // against the signed size tells how far it is, and the figures below are 0.
  bool whole = false;
  int64_t fetch = 0;    // the bytes that the run sets out to fetch; it grows if a seed changed
  int64_t fetched = 0;  // of those, fetched, verified and written
  int64_t reused = 0;   // the bytes of the package it did not fetch: kept or copied
};

// The record's bytes: {"fetch":..,"fetched":..,"reused":..}, or {"whole":true}.
std::string EncodeDownloadProgress(const DownloadProgress& p);

// Reads a record with the updater's JSON rules. Fails with "invalid progress record" for
// anything that is not one, or whose figures are negative or fetched more than fetch.
Result<DownloadProgress> ParseDownloadProgress(std::string_view text);

}  // namespace glv::records
