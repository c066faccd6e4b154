// glenvarrow-release: the publisher's tool for packages and signed release documents.
//
//   keygen <private-key-file>
//   pack --dir <game-build> --zip <windows-zip> --key <private-key-file> --out <envelope-file>
//        --id <id> --version <version> --sequence <n> --windows-url <url>
//        --package <platform>=<url>,<file>... [--index-url <url>] [--pack-file stored|deflated]
//        [--rotate-to <public-key>]
//   index <zip>
//   check-package <zip>
//   sign --key <private-key-file> --out <envelope-file>
//        (--id <id> --version <version> --sequence <n> --package <platform>=<url>,<file>...
//         [--rotate-to <public-key>] | --release <release-json-file>)
//   verify --key <base64-or-file> <envelope-file>
//   inspect <updater>
//
// Every signed release is checked with the updater's own VerifyWithKey before it is written,
// and every Windows package with the updater's own extraction rules, so that nothing the
// updater would refuse is published by mistake.
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "delta/chunk_index.h"
#include "delta/sha256.h"
#include "keys.h"
#include "pack.h"
#include "package/package_check.h"
#include "package/zip_reader.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/std_streams.h"
#include "publisher/publisher.h"
#include "records/release.h"
#include "release/base64.h"
#include "release/digest.h"
#include "release/verify.h"
#include "updater_trust.h"

namespace {

using glv::Error;
using glv::Result;
using glv::Status;
namespace platform = glv::platform;
namespace publisher = glv::publisher;
namespace records = glv::records;
namespace release = glv::release;

constexpr char kUsage[] =
    "usage:\n"
    "  glenvarrow-release keygen <private-key-file>\n"
    "      Makes a new Ed25519 key pair, writes the private key (PKCS#8 PEM, readable by its\n"
    "      owner alone) to a file that must not exist yet, and prints the public key as\n"
    "      Base64.\n"
    "  glenvarrow-release pack --dir <game-build> --zip <windows-zip> --key <private-key-file>\n"
    "      --out <envelope-file> --id <id> --version <version> --sequence <n>\n"
    "      --windows-url <url> --package <platform>=<url>,<file>...\n"
    "      [--index-url <url>] [--pack-file stored|deflated] [--rotate-to <key>]\n"
    "      Makes the Windows package from every file under the game build (the same files\n"
    "      always give the same bytes), checks it as check-package does, writes its chunk\n"
    "      index beside it as <windows-zip>.idx, and signs the release with it as the\n"
    "      \"windows\" package, naming the index (at --index-url, by default the package's\n"
    "      URL followed by \".idx\"; upload it there too), and the other --package files.\n"
    "      Glenvarrow.pck is stored uncompressed so that updaters fetch only the chunks that\n"
    "      changed; --pack-file deflated compresses it, which makes every update cost\n"
    "      nearly the whole package.\n"
    "      The build's GlenvarrowUpdater.exe must trust the signing key, or with\n"
    "      --rotate-to (a public key as for verify) that new key: players who install\n"
    "      this release then take only releases signed with the new key.\n"
    "  glenvarrow-release index <zip>\n"
    "      Writes the chunk index of a package made by other means to <zip>.idx and prints\n"
    "      the \"index\" member (without its url) for the package's entry in the release.\n"
    "  glenvarrow-release check-package <zip>\n"
    "      Lists every entry of a Windows package that players' updaters would refuse, with\n"
    "      the updater's message, every game file the package lacks, and as warnings the\n"
    "      entries that they would extract but never install.\n"
    "  glenvarrow-release sign --key <private-key-file> --out <envelope-file>\n"
    "      --id <id> --version <version> --sequence <n> --package <platform>=<url>,<file>...\n"
    "      Builds a release from the flags, one --package per platform (\"macos\" and\n"
    "      \"windows\" are required); size and SHA-256 are taken from the local file. The\n"
    "      URL is everything between \"=\" and the last comma. The \"windows\" package is\n"
    "      checked as check-package does, and its GlenvarrowUpdater.exe as pack checks it\n"
    "      (--rotate-to as for pack).\n"
    "  glenvarrow-release sign --key <private-key-file> --out <envelope-file>\n"
    "      --release <release-json-file>\n"
    "      Signs the bytes of the given release document exactly as they stand (no package\n"
    "      is checked: run check-package on the Windows package first).\n"
    "  glenvarrow-release verify --key <base64-or-file> <envelope-file>\n"
    "      Checks an envelope as the updater does and prints the release. The key is Base64\n"
    "      text, or a file holding Base64 text, a PEM public key or a PEM private key.\n"
    "  glenvarrow-release inspect <updater>\n"
    "      Prints the version of an updater build (Linux or Windows) and the release key it\n"
    "      trusts (Base64, empty for none), read from the file without running it.\n";

// Text goes out as bytes, "\n" line ends on every platform, so that what the tool prints (the
// public key above all) reads the same to a script on Windows as on Linux.
void Out(std::string_view text) { platform::WriteStandardOutput(text).Ignore(); }

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Before each line of a warning on standard error.
constexpr char kWarning[] = "glenvarrow-release: warning: ";

// The flags of one command: "--name value" or "--name=value"; other words are positional.
struct Args {
  std::multimap<std::string, std::string> flags;
  std::vector<std::string> positional;

  std::string Get(const std::string& name) const {
    const auto it = flags.find(name);
    return it == flags.end() ? std::string() : it->second;
  }
  bool Has(const std::string& name) const { return flags.count(name) > 0; }
};

Result<Args> ParseArgs(int argc, char** argv, int first,
                       std::initializer_list<std::string_view> known) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      args.positional.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::string value;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Error("flag --" + name + " needs a value");
    }
    bool is_known = false;
    for (const std::string_view k : known) is_known = is_known || k == name;
    if (!is_known) return Error("unknown flag --" + name);
    if (name != "package" && args.Has(name)) return Error("flag --" + name + " given twice");
    args.flags.emplace(name, value);
  }
  return args;
}

Status WriteNewFile(const std::string& path, std::string_view bytes, platform::CreateMode mode,
                    uint32_t permission) {
  platform::FileSystem& fs = platform::RealFileSystem();
  GLV_ASSIGN_OR_RETURN(auto file, fs.OpenWrite(path, mode, permission));
  GLV_TRY(file->Write(bytes.data(), bytes.size()));
  return file->Close();
}

Result<glv::keys::PrivateKey> ReadPrivateKey(const std::string& path) {
  GLV_ASSIGN_OR_RETURN(std::string pem, platform::ReadWholeFile(platform::RealFileSystem(), path));
  Result<glv::keys::PrivateKey> key = glv::keys::ParsePrivateKeyPem(pem, path);
  glv::keys::Wipe(pem);
  return key;
}

Status Keygen(const Args& args) {
  GLV_ASSIGN_OR_RETURN(const glv::keys::PrivateKey key, glv::keys::GenerateKey());
  std::string pem = key.ToPem();
  // Created new, for its owner alone: an existing key is never overwritten, nor a link
  // followed.
  Status written = [&]() -> Status {
    GLV_ASSIGN_OR_RETURN(auto file, publisher::CreatePrivateFile(args.positional[0]));
    GLV_TRY(file->Write(pem.data(), pem.size()));
    return file->Close();
  }();
  glv::keys::Wipe(pem);
  GLV_TRY(written);
  Out(release::EncodeBase64(key.public_key()) + "\n");
  return glv::OkStatus();
}

Result<int64_t> ParseSequence(const std::string& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Error("--sequence must be a whole number, not \"" + text + "\"");
  }
  return value;
}

constexpr char kWindows[] = "windows";

// The entry of a package in the release, with size and digest of the local file.
Result<records::Package> DescribeFile(const std::string& url, const std::string& file) {
  records::Package package;
  package.URL = url;
  GLV_ASSIGN_OR_RETURN(auto stream, platform::RealFileSystem().OpenRead(file));
  GLV_ASSIGN_OR_RETURN(package.Size, stream->Size());
  GLV_ASSIGN_OR_RETURN(package.SHA256, release::Digest(*stream));
  return package;
}

struct LocalPackage {
  std::string platform;
  std::string url;
  std::string file;
};

// "<platform>=<url>,<file>".
Result<LocalPackage> ParsePackage(const std::string& text) {
  const size_t eq = text.find('=');
  const size_t comma = text.rfind(',');
  if (eq == std::string::npos || eq == 0 || comma == std::string::npos || comma < eq ||
      comma + 1 == text.size()) {
    return Error("--package must be <platform>=<url>,<file>, not \"" + text + "\"");
  }
  return LocalPackage{text.substr(0, eq), text.substr(eq + 1, comma - eq - 1),
                      text.substr(comma + 1)};
}

struct FlagRelease {
  std::string json;
  std::string windows_file;  // the Windows package's local file, if there is one
};

// The release the flags describe, with `extra` (pack's Windows package) besides the
// --package ones, the Windows package naming `windows_index` when there is one.
Result<FlagRelease> ReleaseFromFlags(
    const Args& args, const std::vector<LocalPackage>& extra,
    const std::optional<records::PackageIndex>& windows_index = std::nullopt) {
  FlagRelease out;
  records::Release r;
  r.ID = args.Get("id");
  r.Version = args.Get("version");
  GLV_ASSIGN_OR_RETURN(r.Sequence, ParseSequence(args.Get("sequence")));
  std::vector<LocalPackage> packages = extra;
  const auto [first, last] = args.flags.equal_range("package");
  for (auto it = first; it != last; ++it) {
    GLV_ASSIGN_OR_RETURN(LocalPackage local, ParsePackage(it->second));
    packages.push_back(std::move(local));
  }
  for (const LocalPackage& local : packages) {
    GLV_ASSIGN_OR_RETURN(records::Package package, DescribeFile(local.url, local.file));
    if (local.platform == kWindows) package.Index = windows_index;
    if (!r.Packages.emplace(local.platform, package).second) {
      return Error("platform \"" + local.platform + "\" given twice");
    }
    if (local.platform == kWindows) out.windows_file = local.file;
  }
  glv::json::Writer w;
  records::WriteReleasePayload(w, r);
  out.json = w.Take();
  return out;
}

// Refuses a Windows package that players' updaters would refuse, listing every reason, and
// warns on standard error of every entry they would never install; the package is read from
// `file` and called `name`.
Status CheckWindowsPackage(const std::string& file, const std::string& name) {
  const std::string refused = "players' updaters would refuse the windows package " + name;
  const Result<glv::package::PackageCheck> check =
      glv::package::CheckPackage(platform::RealFileSystem(), file);
  if (!check.ok()) return Error(refused + ": " + check.error().message());
  platform::WriteStandardError(glv::package::FormatFindings(check->not_installed, kWarning));
  if (check->refusals.empty()) return glv::OkStatus();
  std::string list = glv::package::FormatFindings(check->refusals);
  list.pop_back();
  return Error(refused + ":\n" + list);
}

struct SignedRelease {
  std::string envelope;
  records::Release checked;  // as the updater's VerifyWithKey read it
};

// `payload` signed with `key`, as an envelope that the updater's VerifyWithKey accepts.
Result<SignedRelease> SignPayload(const glv::keys::PrivateKey& key, const std::string& payload) {
  GLV_ASSIGN_OR_RETURN(const std::string signature, key.Sign(payload));
  const std::string envelope = "{\"payload\":\"" + release::EncodeBase64(payload) +
                               "\",\"signature\":\"" + release::EncodeBase64(signature) + "\"}";
  const std::string public_key = release::EncodeBase64(key.public_key());
  Result<records::Release> verified = release::VerifyWithKey(envelope, public_key);
  if (!verified.ok()) {
    return Error("the updater would refuse this release: " + verified.error().message());
  }
  return SignedRelease{envelope, std::move(verified).value()};
}

// The release as signed, each package's index included.
void PrintRelease(const records::Release& r) {
  glv::json::Writer w;
  records::WriteReleasePayload(w, r);
  Out(w.text() + "\n");
}

// The key for `verify` and `--rotate-to`: Base64 text, or a file with Base64 text or a PEM key.
Result<std::string> LoadVerifyKey(const std::string& value);

// The key that the next release will be signed with (32 bytes): the signing key's public
// half, or the one given with --rotate-to.
Result<std::string> NextKey(const Args& args, const glv::keys::PrivateKey& key) {
  if (!args.Has("rotate-to")) return key.public_key();
  GLV_ASSIGN_OR_RETURN(std::string text, LoadVerifyKey(args.Get("rotate-to")));
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string::npos) {
    text.pop_back();
  }
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  Result<std::string> raw = release::DecodeBase64(text);
  if (!raw.ok() || raw->size() != 32) {
    return Error("--rotate-to: not an Ed25519 public key: \"" + args.Get("rotate-to") + "\"");
  }
  if (*raw == key.public_key()) {
    return Error("--rotate-to gives the signing key's own public key: there is nothing to rotate");
  }
  return raw;
}

// Says on standard error, once the release is written, what a rotation means from now on.
void ReportRotation(const Args& args, const std::string& next) {
  if (!args.Has("rotate-to")) return;
  platform::WriteStandardError(
      "glenvarrow-release: this release rotates the release key: players who install it trust " +
      release::EncodeBase64(next) + " alone from then on; sign every later release with it\n");
}

// Refuses a Windows package `zip` whose GlenvarrowUpdater.exe would not take the next release,
// signed with `next`.
Status CheckPackageUpdater(const std::string& zip, std::string_view signing,
                           std::string_view next) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<glv::package::ZipReader> reader,
                       glv::package::ZipReader::Open(platform::RealFileSystem(), zip));
  const std::string what = "the GlenvarrowUpdater.exe in " + zip;
  for (size_t i = 0; i < reader->entries().size(); ++i) {
    if (reader->entries()[i].name != "GlenvarrowUpdater.exe") continue;
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<glv::package::EntryStream> entry, reader->OpenEntry(i));
    GLV_ASSIGN_OR_RETURN(const std::optional<glv::pack::UpdaterTrust> trust,
                         glv::pack::ReadUpdaterTrust(
                             [&](char* buffer, size_t n) { return entry->Read(buffer, n); }));
    if (!trust) {
      return Error(what + " is " + std::string(glv::pack::kNotAnUpdater) +
                   ": players who install it could never take another update");
    }
    return glv::pack::CheckUpdaterTrust(*trust, what, signing, next);
  }
  return glv::OkStatus();  // CheckWindowsPackage has reported it missing
}

Status SignCommand(const Args& args) {
  GLV_ASSIGN_OR_RETURN(const glv::keys::PrivateKey key, ReadPrivateKey(args.Get("key")));
  GLV_ASSIGN_OR_RETURN(const std::string next, NextKey(args, key));
  FlagRelease described;
  if (args.Has("release")) {
    GLV_ASSIGN_OR_RETURN(described.json,
                         platform::ReadWholeFile(platform::RealFileSystem(), args.Get("release")));
  } else {
    GLV_ASSIGN_OR_RETURN(described, ReleaseFromFlags(args, {}));
  }
  GLV_ASSIGN_OR_RETURN(const SignedRelease signed_release, SignPayload(key, described.json));
  if (!described.windows_file.empty()) {
    GLV_TRY(CheckWindowsPackage(described.windows_file, described.windows_file));
    GLV_TRY(CheckPackageUpdater(described.windows_file, key.public_key(), next));
  }
  GLV_TRY(WriteNewFile(args.Get("out"), signed_release.envelope, platform::CreateMode::kTruncate,
                       0644));
  PrintRelease(signed_release.checked);
  ReportRotation(args, next);
  return glv::OkStatus();
}

// Removes a partly made file on every way out but success.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (!kept_) platform::RealFileSystem().Remove(path_).Ignore();
  }
  const std::string& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// Writes the chunk index of the package `zip` to `out`, made beside it and renamed once whole,
// and returns its entry for the release (the URL left to the caller).
Result<records::PackageIndex> WriteIndex(const std::string& zip, const std::string& out) {
  platform::FileSystem& fs = platform::RealFileSystem();
  GLV_ASSIGN_OR_RETURN(auto stream, fs.OpenRead(zip));
  GLV_ASSIGN_OR_RETURN(const glv::delta::ChunkIndex index, glv::delta::IndexOf(*stream));
  const std::string bytes = glv::delta::EncodeIndex(index);
  PartialFile part(out + ".part");
  GLV_TRY(WriteNewFile(part.path(), bytes, platform::CreateMode::kTruncate, 0644));
  GLV_TRY(fs.Rename(part.path(), out));
  part.Keep();
  records::PackageIndex entry;
  entry.Size = static_cast<int64_t>(bytes.size());
  entry.SHA256 = glv::delta::HexOf(glv::delta::Sha256Of(bytes.data(), bytes.size()));
  return entry;
}

Status IndexCommand(const Args& args) {
  const std::string& zip = args.positional[0];
  GLV_ASSIGN_OR_RETURN(const records::PackageIndex entry, WriteIndex(zip, zip + ".idx"));
  glv::json::Writer w;
  w.BeginObject();
  w.Key("sha256").String(entry.SHA256);
  w.Key("size").Int(entry.Size);
  w.EndObject();
  Out(w.text() + "\n");
  return glv::OkStatus();
}

Status PackCommand(const Args& args) {
  // The key first: a bad key should not cost the packing of a whole game.
  GLV_ASSIGN_OR_RETURN(const glv::keys::PrivateKey key, ReadPrivateKey(args.Get("key")));
  GLV_ASSIGN_OR_RETURN(const std::string next, NextKey(args, key));
  GLV_ASSIGN_OR_RETURN(const std::vector<glv::pack::InputFile> files,
                       glv::pack::ListGameBuild(args.Get("dir")));
  GLV_TRY(glv::pack::RefuseKeyFile(files, args.Get("key")));
  // Before anything is written: an updater that players could not take the next release
  // with strands every player who installs this one.
  GLV_TRY(glv::pack::CheckBuildUpdater(files, key.public_key(), next));
  const std::string zip = args.Get("zip");
  // Made beside its final name and renamed once it is checked and signed, so that a package
  // players' updaters would refuse never stands under the name that gets uploaded.
  PartialFile part(zip + ".part");
  glv::pack::ZipOptions zip_options;
  zip_options.store_pack = args.Get("pack-file") != "deflated";
  GLV_TRY(glv::pack::WriteZip(files, part.path(), key.seed(), zip_options));
  GLV_TRY(CheckWindowsPackage(part.path(), zip));
  // The index is of the package's exact bytes; it is written first under a name of its own,
  // so that a failure leaves no index of a package that was never published.
  PartialFile index_file(zip + ".idx.new");
  GLV_ASSIGN_OR_RETURN(records::PackageIndex index, WriteIndex(part.path(), index_file.path()));
  index.URL = args.Has("index-url") ? args.Get("index-url") : args.Get("windows-url") + ".idx";
  GLV_ASSIGN_OR_RETURN(
      const FlagRelease described,
      ReleaseFromFlags(args, {{kWindows, args.Get("windows-url"), part.path()}}, index));
  GLV_ASSIGN_OR_RETURN(const SignedRelease signed_release, SignPayload(key, described.json));
  GLV_TRY(platform::RealFileSystem().Rename(part.path(), zip));
  part.Keep();
  GLV_TRY(platform::RealFileSystem().Rename(index_file.path(), zip + ".idx"));
  index_file.Keep();
  GLV_TRY(WriteNewFile(args.Get("out"), signed_release.envelope, platform::CreateMode::kTruncate,
                       0644));
  PrintRelease(signed_release.checked);
  ReportRotation(args, next);
  return glv::OkStatus();
}

Status CheckPackageCommand(const Args& args) {
  const std::string& file = args.positional[0];
  GLV_ASSIGN_OR_RETURN(const glv::package::PackageCheck check,
                       glv::package::CheckPackage(platform::RealFileSystem(), file));
  Out(glv::package::FormatFindings(check.refusals) +
      glv::package::FormatFindings(check.not_installed, "warning: "));
  if (check.refusals.empty()) {
    Out(file + ": players' updaters accept this package\n");
    return glv::OkStatus();
  }
  return Error(file + ": players' updaters would refuse this package");
}

Result<std::string> LoadVerifyKey(const std::string& value) {
  platform::FileSystem& fs = platform::RealFileSystem();
  // Anything that is not an existing file is taken as the key text itself.
  const Result<bool> is_file = fs.Exists(value, platform::Follow::kLinks);
  if (!is_file.ok() || !*is_file) return value;
  GLV_ASSIGN_OR_RETURN(std::string text, platform::ReadWholeFile(fs, value));
  if (text.find("-----BEGIN") == std::string::npos) return text;
  if (text.find("PRIVATE KEY-----") == std::string::npos) {
    GLV_ASSIGN_OR_RETURN(const std::string raw, glv::keys::ParsePublicKeyPem(text, value));
    return release::EncodeBase64(raw);
  }
  Result<glv::keys::PrivateKey> key = glv::keys::ParsePrivateKeyPem(text, value);
  glv::keys::Wipe(text);
  if (!key.ok()) return key.error();
  return release::EncodeBase64(key->public_key());
}

Status VerifyCommand(const Args& args) {
  GLV_ASSIGN_OR_RETURN(const std::string key, LoadVerifyKey(args.Get("key")));
  GLV_ASSIGN_OR_RETURN(const std::string document,
                       platform::ReadWholeFile(platform::RealFileSystem(), args.positional[0]));
  GLV_ASSIGN_OR_RETURN(const records::Release r, release::VerifyWithKey(document, key));
  glv::json::Writer w;
  records::WriteRelease(w, r);
  Out(w.text() + "\n");
  return glv::OkStatus();
}

Status InspectCommand(const Args& args) {
  const std::string& path = args.positional[0];
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> file,
                       platform::RealFileSystem().OpenRead(path));
  GLV_ASSIGN_OR_RETURN(
      const std::optional<glv::pack::UpdaterTrust> trust,
      glv::pack::ReadUpdaterTrust([&](char* buffer, size_t n) { return file->Read(buffer, n); }));
  if (!trust) return Error(path + ": " + std::string(glv::pack::kNotAnUpdater));
  glv::json::Writer w;
  w.BeginObject()
      .Key("key")
      .String(trust->key.empty() ? "" : release::EncodeBase64(trust->key))
      .Key("version")
      .String(trust->version)
      .EndObject();
  Out(w.text() + "\n");
  return glv::OkStatus();
}

// Whether the words given fit the command's shape; the commands rely on it.
Status CheckUsage(const std::string& command, const Args& args) {
  if (command == "keygen" && args.positional.size() != 1) {
    return Error("keygen takes exactly one argument, the private key file");
  }
  if (command == "verify" && (args.positional.size() != 1 || !args.Has("key"))) {
    return Error("verify needs --key and one envelope file");
  }
  if (command == "index" && args.positional.size() != 1) {
    return Error("index takes exactly one argument, the zip file");
  }
  if (command == "pack" && args.Has("pack-file") && args.Get("pack-file") != "stored" &&
      args.Get("pack-file") != "deflated") {
    return Error("--pack-file must be stored or deflated");
  }
  if (command == "inspect" && args.positional.size() != 1) {
    return Error("inspect takes exactly one argument, the updater's file");
  }
  if (command == "check-package" && args.positional.size() != 1) {
    return Error("check-package takes exactly one argument, the zip file");
  }
  if (command == "pack") {
    if (!args.positional.empty()) return Error("pack takes no arguments besides its flags");
    for (const char* required :
         {"dir", "zip", "key", "out", "id", "version", "sequence", "windows-url", "package"}) {
      if (!args.Has(required)) return Error(std::string("pack needs --") + required);
    }
    const auto [first, last] = args.flags.equal_range("package");
    for (auto it = first; it != last; ++it) {
      if (it->second.starts_with(std::string(kWindows) + "=")) {
        return Error("pack makes the windows package itself: give its URL with --windows-url");
      }
    }
    return glv::OkStatus();
  }
  if (command != "sign") return glv::OkStatus();
  if (!args.positional.empty()) return Error("sign takes no arguments besides its flags");
  if (!args.Has("key") || !args.Has("out")) return Error("sign needs --key and --out");
  const bool any_field =
      args.Has("id") || args.Has("version") || args.Has("sequence") || args.Has("package");
  if (args.Has("release")) {
    if (any_field || args.Has("rotate-to")) {
      return Error(
          "--release cannot be combined with --id, --version, --sequence, --package or "
          "--rotate-to");
    }
    return glv::OkStatus();
  }
  for (const char* required : {"id", "version", "sequence", "package"}) {
    if (!args.Has(required)) return Error(std::string("sign needs --") + required);
  }
  return glv::OkStatus();
}

int Fail(const Error& error, int code) {
  platform::WriteStandardError("glenvarrow-release: " + error.message() + "\n");
  if (code == kExitUsage) platform::WriteStandardError(kUsage);
  return code;
}

}  // namespace

int main(int raw_argc, char** raw_argv) {
  // UTF-8 whatever the system's code page: file names outside ASCII arrive intact.
  std::vector<std::string> words = platform::CommandLineArguments(raw_argc, raw_argv);
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  const int argc = static_cast<int>(pointers.size());
  char** argv = pointers.data();
  if (argc < 2) return Fail(Error("no command given"), kExitUsage);
  const std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    Out(kUsage);
    return 0;
  }
  Result<Args> args = Error("unknown command \"" + command + "\"");
  if (command == "keygen") {
    args = ParseArgs(argc, argv, 2, {});
  } else if (command == "sign") {
    args =
        ParseArgs(argc, argv, 2,
                  {"key", "out", "id", "version", "sequence", "package", "release", "rotate-to"});
  } else if (command == "verify") {
    args = ParseArgs(argc, argv, 2, {"key"});
  } else if (command == "pack") {
    args = ParseArgs(argc, argv, 2,
                     {"dir", "zip", "key", "out", "id", "version", "sequence", "windows-url",
                      "package", "index-url", "pack-file", "rotate-to"});
  } else if (command == "check-package" || command == "index" || command == "inspect") {
    args = ParseArgs(argc, argv, 2, {});
  }
  if (!args.ok()) return Fail(args.error(), kExitUsage);
  if (Status usage = CheckUsage(command, *args); !usage.ok()) {
    return Fail(usage.error(), kExitUsage);
  }

  Status status;
  if (command == "keygen") {
    status = Keygen(*args);
  } else if (command == "sign") {
    status = SignCommand(*args);
  } else if (command == "pack") {
    status = PackCommand(*args);
  } else if (command == "check-package") {
    status = CheckPackageCommand(*args);
  } else if (command == "index") {
    status = IndexCommand(*args);
  } else if (command == "inspect") {
    status = InspectCommand(*args);
  } else {
    status = VerifyCommand(*args);
  }
  return status.ok() ? 0 : Fail(status.error(), kExitFailure);
}
