// Names of the files the updater keeps in the workspace.
#pragma once

#include <string_view>

namespace glv {

inline constexpr std::string_view kReleaseFile = "release.json";
inline constexpr std::string_view kPackageFile = "package.zip";
inline constexpr std::string_view kPackagePartFile = "package.zip.part";
// The progress record of a download whose release names an index (records/download_progress.h):
// written as it goes and left when it ends, for the game's progress bar, which removes it once
// read. Nothing reads it as proof of anything.
inline constexpr std::string_view kProgressFile = "package.zip.progress";
inline constexpr std::string_view kTransactionFile = "transaction.json";
inline constexpr std::string_view kReadyFile = "ready";
inline constexpr std::string_view kHealthyFile = "healthy";
inline constexpr std::string_view kErrorFile = "error.txt";
inline constexpr std::string_view kRunnerFile = "runner.exe";
// Locked by every run that changes the workspace, the staging directory or the game, for the
// whole run: one such run at a time.
inline constexpr std::string_view kLockFile = "updater.lock";

// The answer of a download or prepare told which release to expect (-release) that finds
// another in the workspace: another copy of the game checked in between. It has changed
// nothing.
inline constexpr std::string_view kNotTheExpectedRelease =
    "the workspace holds another release than the one offered; check again";

// The answer of a run that found the lock taken: it has changed nothing.
inline constexpr std::string_view kWorkspaceBusy = "another updater run is using this workspace";

}  // namespace glv
