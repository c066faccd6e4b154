// What the tests of the built glenvarrow-release share: running it in a test's directory, the
// test key, a game build to pack, and the tool's arguments for packing it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "release/digest.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/trust_slot.h"

namespace glv::publisher {

inline const std::string kTestKey = std::string(GLV_TEST_DATA_DIR) + "/test_ed25519.pem";
// Before each line of a warning on standard error.
inline constexpr std::string_view kWarning = "glenvarrow-release: warning: ";

// Runs the built tool in `dir`.
inline testing::ProgramRun Tool(const testing::TempDir& dir, const std::vector<std::string>& args) {
  return glv::testing::RunProgram(GLV_GLENVARROW_RELEASE_PATH, args, {.cwd = dir.path()});
}

inline void WriteMode(const std::string& path, const std::string& bytes,
                      std::filesystem::perms mode) {
  std::filesystem::create_directories(testing::Utf8Path(path).parent_path());
  testing::WriteFileOrDie(path, bytes);
  std::filesystem::permissions(testing::Utf8Path(path), mode,
                               std::filesystem::perm_options::replace);
}

// A game build with the three game files, an executable bit, a read-only file, a name
// outside ASCII, an empty file and an empty directory.
inline void WriteGameBuild(const std::string& dir) {
  WriteMode(dir + "/Glenvarrow.exe", "the new game", std::filesystem::perms(0755));
  std::string pack;
  for (int i = 0; i < 20000; ++i) pack += "level " + std::to_string(i % 97) + " ";
  WriteMode(dir + "/Glenvarrow.pck", pack, std::filesystem::perms(0644));
  WriteMode(dir + "/GlenvarrowUpdater.exe", testing::FakeUpdater(testing::TestPublicKey()),
            std::filesystem::perms(0700));
  WriteMode(dir + "/data/levels/\xc3\xa9t\xc3\xa9.dat", "summer", std::filesystem::perms(0444));
  WriteMode(dir + "/zz/empty", "", std::filesystem::perms(0644));
  std::filesystem::create_directories(testing::Utf8Path(dir + "/nothing/inside"));
}

inline std::vector<std::string> PackArgs(
    const std::string& zip, const std::string& envelope,
    const std::string& windows_url = "https://packages.invalid/w.zip") {
  return {"pack",
          "--dir",
          "build",
          "--zip",
          zip,
          "--key",
          kTestKey,
          "--out",
          envelope,
          "--id",
          "glenvarrow-2",
          "--version",
          "2.0",
          "--sequence",
          "2",
          "--windows-url",
          windows_url,
          "--package",
          "macos=https://packages.invalid/m.zip,mac.zip"};
}

// `text` without the lines that start with `prefix`.
inline std::string WithoutLines(const std::string& text, std::string_view prefix) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (!line.starts_with(prefix)) out += line;
    at = end;
  }
  return out;
}

// The SHA-256 of the file at `path`, or the error's message.
inline std::string Sha256Of(const std::string& path) {
  auto file = platform::RealFileSystem().OpenRead(path);
  if (!file.ok()) return file.error().message();
  auto digest = release::Digest(**file);
  return digest.ok() ? *digest : digest.error().message();
}

}  // namespace glv::publisher
