// Notes on disk that name one release: glenvarrow-host's own in the workspace, the one an install
// under way puts in (kInstallingFile) and the one that was rolled back and is held (kHeldFile);
// and prepare's in the staging directory, the release it staged there (kStagedReleaseFile).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glv::records {

// Written by BeginInstall just before the install starts: the release, and the staging
// directory of the journal that install runs.
inline constexpr std::string_view kInstallingFile = "installing-release.json";
// The release whose install was rolled back, with the reason: check does not offer it again
// until a release with a higher sequence appears.
inline constexpr std::string_view kHeldFile = "held-release.json";
// Written by prepare into the staging directory when it is told which release to expect
// (-release): the release whose package it extracted there, with that staging directory. The
// host reads it to know that the journal it is about to install names its own release.
inline constexpr std::string_view kStagedReleaseFile = "staged-release.json";

// One release as the notes name it. JSON: {"id":…,"sequence":…,"sha256":…,"staging":…,
// "message":…,"cause":…,"rollbacks":…}, every member always written.
struct ReleaseNote {
  std::string id;
  int64_t sequence = 0;
  std::string sha256;  // of the Windows package
  std::string
      staging;  // the staging directory of the journal (kInstallingFile, kStagedReleaseFile)
  std::string message;  // kHeldFile: the rollback's message ("" when unknown)
  // kHeldFile: what the updater recorded as the rollback's cause (records::kCauseNewGame,
  // records::kCauseInstall), "" when it recorded none.
  std::string cause;
  // kHeldFile: 0 for a rollback that proved the release broken; else how many installs of
  // this release in a row were rolled back without such proof.
  int64_t rollbacks = 0;
};

std::string ReleaseNoteJson(const ReleaseNote& note);

// Reads a note with the updater's JSON rules. A note is data on disk that may be damaged:
// it fails unless it is an object naming a release (an id, a sequence of at least 1 and a
// digest), and the caller then acts as if there were none.
Result<ReleaseNote> ParseReleaseNote(std::string_view json);

// The value of download's and prepare's -release flag for `note`'s release:
// "<sequence>:<sha256>:<id>". The id comes last, so that it may hold any character.
std::string ReleasePin(const ReleaseNote& note);
// Reads a -release value; the note's staging and message stay empty. Fails with
// `invalid value "<text>" for flag -release: want <sequence>:<sha256>:<id>`.
Result<ReleaseNote> ParseReleasePin(std::string_view text);
// Whether the release of `staged` is the one that `expected` names: the same id, sequence and
// Windows package digest (compared without regard to the case of its hex digits).
bool SameRelease(const ReleaseNote& expected, const ReleaseNote& staged);

}  // namespace glv::records
