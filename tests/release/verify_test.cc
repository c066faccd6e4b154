#include "release/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "release/base64.h"
#include "support/signing.h"

namespace glv::release {
namespace {

using testing::ReleaseJson;
using testing::SignedEnvelope;
using testing::SignWithTestKey;
using testing::TestPublicKey;
using testing::TestRelease;

records::Package Windows() {
  return {"https://packages.invalid/windows.zip", std::string(64, 'b'), 1234};
}
std::string ValidJson() { return ReleaseJson(TestRelease(Windows())); }

std::string Write(const records::Release& r) {
  json::Writer w;
  records::WriteRelease(w, r);
  return w.Take();
}

// "ok" or the error's message.
std::string Outcome(const Result<records::Release>& r) {
  return r.ok() ? "ok" : r.error().message();
}

std::string Envelope(std::string_view payload_b64, std::string_view signature_b64) {
  return "{\"payload\":\"" + std::string(payload_b64) + "\",\"signature\":\"" +
         std::string(signature_b64) + "\"}";
}

// A signed envelope over the test release after `edit`.
std::string SignedWith(const std::function<void(records::Release&)>& edit) {
  records::Release r = TestRelease(Windows());
  edit(r);
  return SignedEnvelope(ReleaseJson(r));
}

struct Case {
  const char* name;
  std::string document;
  std::string expected;
};

void RunCases(const std::vector<Case>& cases, const std::string& key) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(VerifyWithKey(c.document, key)), c.expected);
  }
}

TEST(VerifyTest, EnvelopeSignatureAndOrderOfChecks) {
  const std::string json = ValidJson();
  const std::string payload = EncodeBase64(json);
  const std::string signature = EncodeBase64(SignWithTestKey(json));
  std::string wrapped;
  for (size_t i = 0; i < payload.size(); i += 16) wrapped += payload.substr(i, 16) + "\\r\\n";
  RunCases(
      {
          {"valid", SignedEnvelope(json), "ok"},
          {"empty document", "", "invalid release metadata"},
          {"not JSON", "{", "invalid release metadata"},
          {"array", "[]", "invalid release metadata"},
          {"payload of the wrong type", R"({"payload":1,"signature":""})",
           "invalid release metadata"},
          {"text after the envelope", SignedEnvelope(json) + "x", "invalid release metadata"},
          {"null document", "null", "release signature is not trusted"},
          {"both members empty", Envelope("", ""), "release signature is not trusted"},
          {"names in other case, extra members",
           "{\"PAYLOAD\":\"" + payload + "\",\"Signature\":\"" + signature + "\",\"x\":[1]}", "ok"},
          {"repeated payload, last wins",
           "{\"payload\":\"!\",\"payload\":\"" + payload + "\",\"signature\":\"" + signature +
               "\"}",
           "ok"},
          {"null payload keeps the earlier one",
           "{\"payload\":\"" + payload + "\",\"payload\":null,\"signature\":\"" + signature + "\"}",
           "ok"},
          {"payload with line breaks", Envelope(wrapped, signature), "ok"},
          {"payload not Base64", Envelope("eyJ!" + payload.substr(4), signature),
           "illegal base64 data at input byte 3"},
          {"payload not Base64, bad signature too", Envelope("eyJ!", "!"),
           "illegal base64 data at input byte 3"},
          {"signature not Base64", Envelope(payload, "!" + signature.substr(1)),
           "release signature is not trusted"},
          {"signature 63 bytes",
           Envelope(payload, EncodeBase64(SignWithTestKey(json).substr(0, 63))),
           "release signature is not trusted"},
          {"signature of another document",
           Envelope(payload, EncodeBase64(SignWithTestKey(json + " "))),
           "release signature is not trusted"},
          {"payload changed in white space after signing",
           Envelope(EncodeBase64(json + " "), signature), "release signature is not trusted"},
      },
      TestPublicKey());
}

TEST(VerifyTest, PublicKeyText) {
  const std::string key = TestPublicKey();
  const std::string document = SignedEnvelope(ValidJson());
  const std::string raw_key = *DecodeBase64(key);
  struct KeyCase {
    const char* name;
    std::string key;
    std::string expected;
  };
  const KeyCase cases[] = {
      {"as is", key, "ok"},
      {"final line feed", key + "\n", "ok"},
      {"spaces and tabs around", " \t" + key + " \r\n", "ok"},
      {"no-break and ideographic spaces around", "\u00a0" + key + "\u3000", "ok"},
      {"empty", "", "invalid official public key"},
      {"31 bytes", EncodeBase64(raw_key.substr(0, 31)), "invalid official public key"},
      {"33 bytes", EncodeBase64(raw_key + "x"), "invalid official public key"},
      {"space inside", key.substr(0, 10) + " " + key.substr(10), "invalid official public key"},
      {"not Base64", "!" + key.substr(1), "invalid official public key"},
      {"another key",
       "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", "release signature is not trusted"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(VerifyWithKey(document, c.key)), c.expected);
  }
  // The document is examined before the key.
  EXPECT_EQ(Outcome(VerifyWithKey("{", "")), "invalid release metadata");
  EXPECT_EQ(Outcome(VerifyWithKey("{", EncodeBase64(raw_key.substr(0, 31)))),
            "invalid release metadata");
}

TEST(VerifyTest, ReleaseIdentity) {
  const std::string packages =
      ReleaseJson(TestRelease(Windows())).substr(ValidJson().find("\"packages\""));
  RunCases(
      {
          {"payload null", SignedEnvelope("null"), "invalid release identity"},
          {"payload an array", SignedEnvelope("[]"), "invalid release identity"},
          {"payload not JSON", SignedEnvelope("{"), "invalid release identity"},
          {"payload empty", SignedEnvelope(""), "invalid release identity"},
          {"sequence 0", SignedWith([](records::Release& r) { r.Sequence = 0; }),
           "invalid release identity"},
          {"sequence negative", SignedWith([](records::Release& r) { r.Sequence = -5; }),
           "invalid release identity"},
          {"sequence as string",
           SignedEnvelope(R"({"id":"a","sequence":"1","version":"v",)" + packages),
           "invalid release identity"},
          {"empty id", SignedWith([](records::Release& r) { r.ID.clear(); }),
           "invalid release identity"},
          {"no version", SignedEnvelope(R"({"id":"a","sequence":1,)" + packages),
           "invalid release identity"},
          {"identity wins over packages", SignedEnvelope(R"({"id":"a","sequence":1})"),
           "invalid release identity"},
          {"sequence 1 with names in other case",
           SignedEnvelope(R"({"Id":"a","SEQUENCE":1,"Version":"v",)" + packages), "ok"},
      },
      TestPublicKey());
}

TEST(VerifyTest, Packages) {
  const auto windows = [](auto edit) {
    return SignedWith([&](records::Release& r) { edit(r.Packages["windows"]); });
  };
  const auto macos = [](auto edit) {
    return SignedWith([&](records::Release& r) { edit(r.Packages["macos"]); });
  };
  const std::string bad_win = "invalid windows package";
  RunCases(
      {
          {"no macos", SignedWith([](records::Release& r) { r.Packages.erase("macos"); }),
           "invalid macos package"},
          {"no windows", SignedWith([](records::Release& r) { r.Packages.erase("windows"); }),
           bad_win},
          {"no packages", SignedWith([](records::Release& r) { r.Packages.clear(); }),
           "invalid macos package"},
          {"both invalid, macos named first", SignedWith([](records::Release& r) {
             r.Packages["macos"].Size = 0;
             r.Packages["windows"].Size = 0;
           }),
           "invalid macos package"},
          {"macos under another case", SignedWith([](records::Release& r) {
             r.Packages["Macos"] = r.Packages["macos"];
             r.Packages.erase("macos");
           }),
           "invalid macos package"},
          {"macos null",
           SignedEnvelope(R"({"id":"a","sequence":1,"version":"v","packages":{)"
                          R"("windows":{"url":"https://h.invalid/w","sha256":")" +
                          std::string(64, 'a') + R"(","size":1},"macos":null}})"),
           "invalid macos package"},
          {"size 0", windows([](records::Package& p) { p.Size = 0; }), bad_win},
          {"size 1", windows([](records::Package& p) { p.Size = 1; }), "ok"},
          {"size 2^31", windows([](records::Package& p) { p.Size = int64_t{1} << 31; }), "ok"},
          {"size 2^31 + 1", windows([](records::Package& p) { p.Size = (int64_t{1} << 31) + 1; }),
           bad_win},
          {"size negative", windows([](records::Package& p) { p.Size = -1; }), bad_win},
          {"sha256 of 63 digits", windows([](records::Package& p) { p.SHA256.pop_back(); }),
           bad_win},
          {"sha256 of 65 digits", windows([](records::Package& p) { p.SHA256 += "0"; }), bad_win},
          {"sha256 of 66 digits", windows([](records::Package& p) { p.SHA256 += "00"; }), bad_win},
          {"sha256 with a non-hex digit", windows([](records::Package& p) { p.SHA256[7] = 'g'; }),
           bad_win},
          {"sha256 in upper case",
           windows([](records::Package& p) { p.SHA256 = std::string(64, 'F'); }), "ok"},
          {"sha256 in mixed case",
           windows([](records::Package& p) { p.SHA256 = "0aB1" + std::string(60, 'c'); }), "ok"},
          {"http to another host",
           windows([](records::Package& p) { p.URL = "http://example.invalid/w"; }), bad_win},
          {"http to loopback",
           windows([](records::Package& p) { p.URL = "http://127.0.0.1:8080/w.zip"; }), "ok"},
          {"user information", windows([](records::Package& p) { p.URL = "https://@h.invalid/w"; }),
           bad_win},
          {"fragment", windows([](records::Package& p) { p.URL = "https://h.invalid/w#x"; }),
           bad_win},
          {"empty url", windows([](records::Package& p) { p.URL.clear(); }), bad_win},
          {"macos with a bad url", macos([](records::Package& p) { p.URL = "ftp://h.invalid/m"; }),
           "invalid macos package"},
      },
      TestPublicKey());
}

TEST(VerifyTest, ReturnsTheReleaseWithEveryPlatformEntry) {
  records::Release expected = TestRelease(Windows());
  expected.ID = "glenvarrow-1.4.2";
  expected.Sequence = 42;
  expected.Version = "1.4.2";
  expected.Packages["linux"] = records::Package{};
  expected.Packages["windows"].SHA256 = std::string(64, 'E');
  Result<records::Release> r =
      VerifyWithKey(SignedEnvelope(ReleaseJson(expected)), TestPublicKey());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(Write(*r), Write(expected));
}

TEST(VerifyTest, DocumentSizeLimit) {
  // A valid release made long with an unknown member, so that its envelope, padded with
  // white space after the object, is exactly 65536 bytes.
  const std::string base = ValidJson();
  std::string json;
  std::string document;
  for (size_t pad = 49000; document.empty(); --pad) {
    const std::string candidate = "{\"notes\":\"" + std::string(pad, 'n') + "\"," + base.substr(1);
    const size_t envelope_size = (candidate.size() + 2) / 3 * 4 + 88 + 29;
    if (envelope_size <= 65536) {
      json = candidate;
      document = SignedEnvelope(json);
    }
  }
  ASSERT_LE(document.size(), 65536u);
  document.append(65536 - document.size(), ' ');
  EXPECT_EQ(Outcome(VerifyWithKey(document, TestPublicKey())), "ok");
  EXPECT_EQ(Outcome(VerifyWithKey(document + " ", TestPublicKey())), "invalid release metadata");
  EXPECT_EQ(Outcome(VerifyWithKey(document + "\n", "")), "invalid release metadata");
}

// Verify uses the key fixed at build time; the test build may or may not carry the test key.
TEST(VerifyTest, VerifyUsesTheBuildTimeKey) {
  const std::string document = SignedEnvelope(ValidJson());
  EXPECT_EQ(Outcome(Verify(document)), Outcome(VerifyWithKey(document, officialPublicKey())));
  if (officialPublicKey().empty()) {
    EXPECT_EQ(Outcome(Verify(document)), "invalid official public key");
  }
  if (officialPublicKey() == TestPublicKey()) {
    EXPECT_EQ(Outcome(Verify(document)), "ok");
  }
}

}  // namespace
}  // namespace glv::release
