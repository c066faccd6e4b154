// The Windows package made from a game build: a deterministic zip that the updater's reader
// and extraction take as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace glv::pack {

// One regular file of the game build, as it was listed.
struct InputFile {
  std::string name;  // relative to the build's directory, elements joined with "/"
  std::string path;  // where to read it
  uint64_t size = 0;
  uint32_t permission = 0;  // mode & 0777 (on Windows 0644, or 0444 for a read-only file)
  // Which file it is (platform::EntryInfo): whatever is found at `path` when it is read must
  // be this same file.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Every regular file under `dir`, sorted by name (byte order). Directories are walked (an
// empty one adds nothing); a symbolic link (on Windows also a junction) or any other kind of
// file anywhere under `dir` is refused, and the error names every one of them, one line each.
[[nodiscard]] Result<std::vector<InputFile>> ListGameBuild(const std::string& dir);

// Fails when one of `files` is the file at `key` (the same file, under whatever name): the
// publisher's private key must never reach players. Fails with the file system's error when
// `key` cannot be looked up.
[[nodiscard]] Status RefuseKeyFile(const std::vector<InputFile>& files, const std::string& key);

// The game's pack file, which WriteZip stores uncompressed unless told otherwise: its assets
// are compressed already, so deflate gains little on it, and a deflated pack changes its bytes
// far beyond each edit, which leaves a differential download nothing to reuse.
inline constexpr char kPackFileName[] = "Glenvarrow.pck";

struct ZipOptions {
  // Stores the pack file (kPackFileName at the top of the build) without compression.
  bool store_pack = true;
};

// Refuses a build whose updater (GlenvarrowUpdater.exe at its root) players could not take
// the next release with: one that is not an updater build, or that trusts another key than
// `next`, the key the next release will be signed with (32 bytes): the signing key
// `signing`, or the key that this release rotates to. A build without that file passes (the
// package check reports it missing). Fails with the file system's error, or when the file was
// replaced since it was listed.
[[nodiscard]] Status CheckBuildUpdater(const std::vector<InputFile>& files,
                                       std::string_view signing, std::string_view next);

// Writes `files` as a zip archive to `out` (created or truncated), in the given order: every
// entry deflated (the pack file stored, as `options` says), stamped 1980-01-01 00:00, made by a
// Unix host with the regular-file type and the file's permission bits, so that the same files
// always give the same bytes and the updater extracts each file with its permission. Sizes and
// offsets that do not fit 32 bits are written in zip64 form. Each file is opened without following
// a link (on Windows any reparse point) and read only if it is still the regular file that was
// listed (same device and inode, on Windows volume and file index, and same size): a file replaced
// in between, by a link to a secret above all, is refused. Fails with the file system's error, or
// when a file was replaced or its size changed since it was listed, or when a file holds the
// private key whose 32-byte seed is `seed` (in any form SeedFinder knows; no seed, no such check)
// or any PEM private key (a "-----BEGIN ... PRIVATE KEY-----" line followed by the key's text; the
// bare header, as a TLS library's strings hold it, is no key).
[[nodiscard]] Status WriteZip(const std::vector<InputFile>& files, const std::string& out,
                              std::string_view seed, const ZipOptions& options = {});

}  // namespace glv::pack
