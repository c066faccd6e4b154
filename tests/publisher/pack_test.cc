// The publisher's tool's packing on its own: what it reads is exactly what it listed, even
// when the build changes between the listing and the reading.
#include "pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "keys.h"
#include "package/zip_reader.h"
#include "platform/file_system.h"
#include "release/base64.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace glv::pack {
namespace {

namespace fs = std::filesystem;
using glv::testing::ReadFileOrMissing;
using glv::testing::TempDir;
using glv::testing::Utf8Path;
using glv::testing::WriteFileOrDie;

// A private key beside the build, and a build file of the same size (119 bytes).
constexpr char kSecret[] =
    "-----BEGIN PRIVATE "
    "KEY-----\nMC4CAQAwBQYDK2VwBCIEIKe8lXQ9mKvJ0rZgWzq1bE3p7n2c4yD6hS0fT5uA1xVw\n"
    "-----END PRIVATE KEY-----\n";
const std::string kPack(sizeof kSecret - 1, 'p');

// Every entry of the zip as the updater reads it, one line each: "name:content".
std::string Contents(const std::string& zip) {
  auto reader = package::ZipReader::Open(platform::RealFileSystem(), zip);
  if (!reader.ok()) return reader.error().message();
  std::string out;
  for (size_t i = 0; i < (*reader)->entries().size(); ++i) {
    out += (*reader)->entries()[i].name + ":";
    auto stream = (*reader)->OpenEntry(i);
    if (!stream.ok()) return stream.error().message();
    char buffer[256];
    for (;;) {
      Result<size_t> got = (*stream)->Read(buffer, sizeof buffer);
      if (!got.ok()) return got.error().message();
      if (*got == 0) break;
      out.append(buffer, *got);
    }
    out += "\n";
  }
  return out;
}

// Something done to the build between ListGameBuild and WriteZip, as another process could.
struct Race {
  const char* name;
  std::function<void(const TempDir&)> change;
  std::string error;  // with "BUILD" for the build's directory; empty: the zip is written
  bool needs_links = false;
};

// Whether this system lets the test make symbolic links (Windows wants a privilege or
// developer mode for them, and not every Wine makes them).
bool CanMakeLinks() {
  TempDir d;
  std::error_code ec;
  fs::create_symlink(Utf8Path(d.Sub("target")), Utf8Path(d.Sub("link")), ec);
  return !ec;
}

TEST(WriteZipTest, ReadsOnlyTheFilesItListed) {
  const std::vector<Race> races = {
      {"a link to a secret of the same size",
       [](const TempDir& d) {
         fs::remove(d.Sub("build/Glenvarrow.pck"));
         fs::create_symlink(d.Sub("secret.pem"), d.Sub("build/Glenvarrow.pck"));
       },
       "BUILD/Glenvarrow.pck: replaced by a symbolic link since the build was listed", true},
      {"another file of the same size renamed over it",
       [](const TempDir& d) {
         fs::copy_file(d.Sub("secret.pem"), d.Sub("build/copy"));
         fs::rename(d.Sub("build/copy"), d.Sub("build/Glenvarrow.pck"));
       },
       "BUILD/Glenvarrow.pck: replaced since the build was listed"},
      {"a directory above it replaced by a link",
       [](const TempDir& d) {
         fs::create_directories(d.Sub("elsewhere"));
         fs::copy_file(d.Sub("secret.pem"), d.Sub("elsewhere/level.dat"));
         fs::rename(d.Sub("build/data"), d.Sub("old-data"));
         fs::create_directory_symlink(d.Sub("elsewhere"), d.Sub("build/data"));
       },
       "BUILD/data/level.dat: replaced since the build was listed", true},
      {"the same file grown",
       [](const TempDir& d) { WriteFileOrDie(d.Sub("build/Glenvarrow.pck"), kPack + "more"); },
       "BUILD/Glenvarrow.pck: changed since the build was listed"},
      {"the same file under another of its names",
       [](const TempDir& d) {
         fs::create_hard_link(d.Sub("build/Glenvarrow.pck"), d.Sub("hard"));
         fs::rename(d.Sub("hard"), d.Sub("build/Glenvarrow.pck"));
       },
       ""},
  };
  const bool links = CanMakeLinks();
  for (const Race& race : races) {
    SCOPED_TRACE(race.name);
    if (race.needs_links && !links) {
      std::printf("skipped \"%s\": this system makes no symbolic links\n", race.name);
      continue;
    }
    TempDir d;
    fs::create_directories(d.Sub("build/data"));
    WriteFileOrDie(d.Sub("secret.pem"), kSecret);
    WriteFileOrDie(d.Sub("build/Glenvarrow.pck"), kPack);
    WriteFileOrDie(d.Sub("build/data/level.dat"), kPack);
    const Result<std::vector<InputFile>> files = ListGameBuild(d.Sub("build"));
    ASSERT_TRUE(files.ok()) << files.error().message();
    race.change(d);
    const Status written = WriteZip(*files, d.Sub("out.zip"), "");
    std::string error = race.error;
    if (const size_t at = error.find("BUILD"); at != std::string::npos) {
      error.replace(at, 5, d.Sub("build"));
      // Each file's path as the listing made it, with the platform's separator.
      std::replace(error.begin() + at + d.Sub("build").size(), error.end(), '/',
                   d.Sub("x").at(d.path().size()));
    }
    EXPECT_EQ(written.ok() ? "" : written.error().message(), error);
    if (written.ok()) {
      EXPECT_EQ(Contents(d.Sub("out.zip")),
                "Glenvarrow.pck:" + kPack + "\ndata/level.dat:" + kPack + "\n");
    }
  }
}

// A file that holds a PEM private key is never packed, wherever the key stands in it; the
// bare header lines that a TLS library's strings hold, a public key and a certificate are no
// private key.
TEST(WriteZipTest, RefusesAFileThatHoldsAPrivateKey) {
  const std::string body = "MC4CAQAwBQYDK2VwBCIEIKe8lXQ9mKvJ0rZgWzq1bE3p7n2c4yD6hS0fT5uA1xVw\n";
  // Header lines as a TLS library holds them among its strings, each ended by a NUL.
  constexpr char kLibraryStrings[] =
      "-----BEGIN PRIVATE KEY-----\n\0-----END PRIVATE KEY-----\n\0-----BEGIN RSA PRIVATE KEY-----";
  // Across the tool's 256 KiB reads.
  const std::string filler(256 * 1024 - 20, 'x');
  const struct {
    const char* name;
    std::string content;
    bool refused;
  } cases[] = {
      {"a key file", kSecret, true},
      {"a key with Windows line ends",
       "-----BEGIN PRIVATE KEY-----\r\n" + body + "-----END PRIVATE KEY-----\r\n", true},
      {"an RSA key in a text",
       "notes\n-----BEGIN RSA PRIVATE KEY-----\n" + body + "-----END RSA PRIVATE KEY-----\n", true},
      {"an encrypted key",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + body + "-----END ENCRYPTED PRIVATE KEY-----\n",
       true},
      {"an encrypted key of the older form",
       "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n" +
           body + "-----END EC PRIVATE KEY-----\n",
       true},
      {"a key across two reads", filler + kSecret + filler, true},
      {"a library's strings", std::string(kLibraryStrings, sizeof kLibraryStrings), false},
      {"a public key", "-----BEGIN PUBLIC KEY-----\n" + body + "-----END PUBLIC KEY-----\n", false},
      {"a certificate", "-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----\n",
       false},
      {"a header cut short at the end", filler + "-----BEGIN PRIVATE KEY-----\nMC4C", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::create_directories(d.Sub("build/keys"));
    WriteFileOrDie(d.Sub("build/Glenvarrow.pck"), kPack);
    WriteFileOrDie(d.Sub("build/keys/studio"), c.content);
    const Result<std::vector<InputFile>> files = ListGameBuild(d.Sub("build"));
    ASSERT_TRUE(files.ok()) << files.error().message();
    const Status written = WriteZip(*files, d.Sub("out.zip"), "");
    EXPECT_EQ(written.ok() ? "" : written.error().message(),
              c.refused ? "\"keys/studio\": holds a PEM private key; a package must never hold a "
                          "private key"
                        : "");
  }
}

// `bytes` as hexadecimal: `digits` ("%02x" or "%02X") for each byte, `between` after every
// byte but the last, and `line` after every 15th.
std::string Hex(std::string_view bytes, const char* digits, std::string_view between,
                std::string_view line = "") {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char text[8];
    std::snprintf(text, sizeof text, digits, static_cast<unsigned char>(bytes[i]));
    out += text;
    if (i + 1 < bytes.size()) out += between;
    if (i % 15 == 14) out += line;
  }
  return out;
}

// `text` with `breaker` after every `width` characters.
std::string Wrapped(const std::string& text, size_t width, std::string_view breaker) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += width)
    out += text.substr(i, width) + std::string(breaker);
  return out;
}

// The signing key's private half is never packed, in any form that key tools write it; the
// public half, and a seed that is one byte off or cut short, are no private key.
TEST(WriteZipTest, RefusesAFileThatHoldsTheSigningKeysSeed) {
  const Result<keys::PrivateKey> key =
      keys::ParsePrivateKeyPem(testing::TestDataFile("test_ed25519.pem"), "test key");
  ASSERT_TRUE(key.ok()) << key.error().message();
  const std::string seed = key->seed();
  const std::string pub = key->public_key();
  const std::string der =
      std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) + seed;
  std::string url = release::EncodeBase64(seed);
  for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
  url.resize(43);  // no padding
  std::string off_by_one = seed;
  off_by_one[20] ^= 1;
  const std::string filler(256 * 1024 - 16, 'x');
  const struct {
    const char* name;
    std::string content;
    std::string form;  // empty: packed
  } cases[] = {
      {"the 32-byte seed", seed, "raw bytes"},
      {"seed and public key, 64 bytes", seed + pub, "raw bytes"},
      {"PKCS#8 DER", der, "raw bytes"},
      {"the seed across two reads", filler + seed + filler, "raw bytes"},
      {"the key's own PEM", key->ToPem(), "Base64"},
      {"the seed in Base64", release::EncodeBase64(seed) + "\n", "Base64"},
      {"a JWK, Base64url without padding",
       "{\"kty\":\"OKP\",\"crv\":\"Ed25519\",\"d\":\"" + url + "\"}", "Base64"},
      {"seed one byte in, lines of 10",
       Wrapped(release::EncodeBase64("k" + seed + pub), 10, "\r\n"), "Base64"},
      {"seed two bytes in, indented lines of 7",
       Wrapped(release::EncodeBase64("ke" + seed), 7, "\n    "), "Base64"},
      {"lower-case hex", Hex(seed, "%02x", ""), "hexadecimal"},
      {"openssl's text form", "priv:\n    " + Hex(seed, "%02x", ":", "\n    ") + "\n",
       "hexadecimal"},
      {"upper-case hex with spaces", Hex(seed, "%02X", " "), "hexadecimal"},
      {"a C array", "unsigned char k[] = {" + Hex(seed, "0x%02x", ", ", "\n  ") + "};",
       "hexadecimal"},
      {"the public key, raw, Base64 and hex",
       pub + release::EncodeBase64(pub) + Hex(pub, "%02x", ""), ""},
      {"one byte off", off_by_one + release::EncodeBase64(off_by_one) + Hex(off_by_one, "%02x", ""),
       ""},
      {"cut short", seed.substr(0, 29) + release::EncodeBase64(seed.substr(0, 29)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::create_directories(d.Sub("build/keys"));
    WriteFileOrDie(d.Sub("build/Glenvarrow.pck"), kPack);
    WriteFileOrDie(d.Sub("build/keys/studio"), c.content);
    const Result<std::vector<InputFile>> files = ListGameBuild(d.Sub("build"));
    ASSERT_TRUE(files.ok()) << files.error().message();
    const Status written = WriteZip(*files, d.Sub("out.zip"), seed);
    EXPECT_EQ(written.ok() ? "" : written.error().message(),
              c.form.empty() ? ""
                             : "\"keys/studio\": holds the private key given with --key (as " +
                                   c.form + "); a package must never hold a private key");
  }
}

// The key given to sign with is refused as a file of the build under any name, whatever
// it holds.
TEST(RefuseKeyFileTest, RefusesTheSigningKeyUnderAnyName) {
  TempDir d;
  fs::create_directories(d.Sub("build"));
  WriteFileOrDie(d.Sub("build/Glenvarrow.pck"), kPack);
  WriteFileOrDie(d.Sub("studio.key"), "not even PEM");
  const Result<std::vector<InputFile>> without = ListGameBuild(d.Sub("build"));
  ASSERT_TRUE(without.ok()) << without.error().message();
  EXPECT_TRUE(RefuseKeyFile(*without, d.Sub("studio.key")).ok());

  fs::create_hard_link(d.Sub("studio.key"), d.Sub("build/readme.txt"));
  const Result<std::vector<InputFile>> with = ListGameBuild(d.Sub("build"));
  ASSERT_TRUE(with.ok()) << with.error().message();
  const Status refused = RefuseKeyFile(*with, d.Sub("studio.key"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "\"readme.txt\": the signing key given with --key; a package must never hold a "
            "private key");
}

}  // namespace
}  // namespace glv::pack
