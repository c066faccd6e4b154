// Verification of a signed release document: envelope, key, signature, identity, packages,
// in that order, the first failure deciding the message.
#include "release/verify.h"

#include <cstdint>

#include "release/base64.h"
#include "release/ed25519.h"
#include "release/hex.h"
#include "release/url_policy.h"

namespace glv::release {

namespace {

// Anything larger is refused before it is parsed or decoded.
constexpr size_t kMaxDocumentSize = 65536;
constexpr int64_t kMaxPackageSize = int64_t{1} << 31;
constexpr size_t kDigestSize = 32;

constexpr char kInvalidMetadata[] = "invalid release metadata";
constexpr char kInvalidKey[] = "invalid official public key";
constexpr char kNotTrusted[] = "release signature is not trusted";
constexpr char kInvalidIdentity[] = "invalid release identity";

// The length of the white-space character (Unicode White_Space, UTF-8) that starts at
// `s[i]`, or 0 when none does.
size_t SpaceAt(std::string_view s, size_t i) {
  static constexpr std::string_view kMultiByte[] = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
      "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
      "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
      "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  const char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (const std::string_view space : kMultiByte) {
    if (s.substr(i, space.size()) == space) return space.size();
  }
  return 0;
}

// `s` without white space at either end.
std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t n = SpaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t n = 0;
    for (size_t len = 1; len <= 3 && len <= end - begin && n == 0; ++len) {
      if (SpaceAt(s, end - len) == len) n = len;
    }
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

bool PackageIsValid(const records::Package& p) {
  if (p.Size < 1 || p.Size > kMaxPackageSize) return false;
  const std::optional<std::string> digest = DecodeHex(p.SHA256);
  if (!digest || digest->size() != kDigestSize) return false;
  return SafeURL(p.URL);
}

}  // namespace

Result<records::Release> VerifyWithKey(std::string_view document, std::string_view key) {
  if (document.size() > kMaxDocumentSize) return Error(kInvalidMetadata);
  const Result<records::Envelope> envelope = records::ParseEnvelope(document);
  if (!envelope.ok()) return Error(kInvalidMetadata);

  // The key is looked at only once the document has parsed, so that a bad key with a bad
  // document reports the document.
  const Result<std::string> public_key = DecodeBase64(TrimSpace(key));
  if (!public_key.ok() || public_key->size() != kEd25519PublicKeySize) return Error(kInvalidKey);

  // The decoder's own message, with the position, is what the caller sees.
  GLV_ASSIGN_OR_RETURN(const std::string payload, DecodeBase64(envelope->Payload));

  const Result<std::string> signature = DecodeBase64(envelope->Signature);
  if (!signature.ok()) return Error(kNotTrusted);
  // The signature covers the payload bytes exactly as decoded, and the release is parsed
  // from those same bytes.
  if (!VerifyEd25519(*public_key, payload, *signature)) return Error(kNotTrusted);

  Result<records::Release> release = records::ParseRelease(payload);
  if (!release.ok() || release->ID.empty() || release->Sequence < 1 || release->Version.empty()) {
    return Error(kInvalidIdentity);
  }

  for (const std::string_view platform : {"macos", "windows"}) {
    const auto it = release->Packages.find(std::string(platform));
    if (it == release->Packages.end() || !PackageIsValid(it->second)) {
      return Error("invalid " + std::string(platform) + " package");
    }
  }
  return release;
}

}  // namespace glv::release
