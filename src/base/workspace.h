// Names of the files the updater keeps in the workspace.
#pragma once

#include <string_view>

namespace glv {

inline constexpr std::string_view kReleaseFile = "release.json";
inline constexpr std::string_view kPackageFile = "package.zip";
inline constexpr std::string_view kPackagePartFile = "package.zip.part";
inline constexpr std::string_view kTransactionFile = "transaction.json";
inline constexpr std::string_view kReadyFile = "ready";
inline constexpr std::string_view kHealthyFile = "healthy";
inline constexpr std::string_view kErrorFile = "error.txt";
inline constexpr std::string_view kRunnerFile = "runner.exe";

}  // namespace glv
