#include "records/release.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace glv::records {
namespace {

std::string Write(const Release& r) {
  json::Writer w;
  WriteRelease(w, r);
  return w.Take();
}

// The release as the updater writes it, or "error" when parsing failed.
std::string Parsed(std::string_view json) {
  Result<Release> r = ParseRelease(json);
  // The word cannot be mistaken for a written release, which starts with a brace. The parser's
  // message is dropped, so the cases pin the refusal and not its wording.
  return r.ok() ? Write(*r) : "error";
}

TEST(ReleaseTest, WritesMembersInOrderAndPlatformsSorted) {
  Release r;
  r.ID = "r<1>";
  r.Sequence = 7;
  r.Version = "2.0";
  // Added before macos although it is written after it. The size is one more than a signed 32-bit
  // integer holds, and the upper-case hash must come out unchanged.
  r.Packages["windows"] = {"https://h.invalid/w.zip?a=1&b=2", "AB", 2147483648};
  r.Packages["macos"] = {"https://h.invalid/m.zip", "cd", 1};
  // An empty platform name with an empty package is still written, and sorts first; the writer
  // does not judge the content.
  r.Packages[""] = {};
  EXPECT_EQ(Write(r),
            "{\"id\":\"r\\u003c1\\u003e\",\"sequence\":7,\"version\":\"2.0\",\"packages\":{"
            "\"\":{\"url\":\"\",\"sha256\":\"\",\"size\":0},"
            "\"macos\":{\"url\":\"https://h.invalid/m.zip\",\"sha256\":\"cd\",\"size\":1},"
            "\"windows\":{\"url\":\"https://h.invalid/w.zip?a=1\\u0026b=2\",\"sha256\":\"AB\","
            "\"size\":2147483648}}}");
  EXPECT_EQ(Parsed(Write(r)), Write(r));
  EXPECT_EQ(Write(Release{}), "{\"id\":\"\",\"sequence\":0,\"version\":\"\",\"packages\":{}}");
}

// A package's index is read and signed with the package, never reported: the release that
// `check` prints is the same with or without one. Whatever the member holds, the release reads
// as it would for an updater that knows no index; a malformed one reads as an empty index.
TEST(ReleaseTest, TheIndexIsReadButNeverReported) {
  const std::string plain =
      "{\"id\":\"r\",\"sequence\":1,\"version\":\"1\",\"packages\":{\"windows\":"
      "{\"url\":\"https://h.invalid/w\",\"sha256\":\"ab\",\"size\":3}}}";
  struct Case {
    std::string name;
    std::string index;  // the member's JSON value
    std::optional<PackageIndex> read;
  };
  const std::vector<Case> cases = {
      {"whole", "{\"URL\":\"https://h.invalid/w.idx\",\"sha256\":\"cd\",\"size\":100,\"x\":1}",
       PackageIndex{"https://h.invalid/w.idx", "cd", 100}},
      {"null", "null", std::nullopt},
      {"a string", "\"https://h.invalid/w.idx\"", PackageIndex{}},
      {"a size of the wrong type", "{\"url\":\"u\",\"size\":\"100\"}", PackageIndex{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = plain;
    json.insert(json.find("\"size\":3") + 8, ",\"index\":" + c.index);
    Result<Release> r = ParseRelease(json);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(Write(*r), plain);
    const std::optional<PackageIndex>& index = r->Packages.at("windows").Index;
    ASSERT_EQ(index.has_value(), c.read.has_value());
    if (index) {
      EXPECT_EQ(index->URL, c.read->URL);
      EXPECT_EQ(index->SHA256, c.read->SHA256);
      EXPECT_EQ(index->Size, c.read->Size);
    }
  }
  Result<Release> whole = ParseRelease(plain);
  ASSERT_TRUE(whole.ok());
  whole->Packages["windows"].Index = PackageIndex{"https://h.invalid/w.idx", "cd", 100};
  json::Writer w;
  WriteReleasePayload(w, *whole);
  EXPECT_EQ(w.text(),
            "{\"id\":\"r\",\"sequence\":1,\"version\":\"1\",\"packages\":{\"windows\":"
            "{\"url\":\"https://h.invalid/w\",\"sha256\":\"ab\",\"size\":3,\"index\":"
            "{\"url\":\"https://h.invalid/w.idx\",\"sha256\":\"cd\",\"size\":100}}}}");
}

TEST(ReleaseTest, ReadsWithTheUpdaterJsonRules) {
  const std::string empty = Write(Release{});
  struct Case {
    const char* name;
    std::string input;
    // The full written form: members that the input leaves out appear as empty text, 0 or {}.
    std::string expected;
  };
  // Repeats merge at one level only. In the repeated packages case the map first holds a with size
  // 1 and b with size 2; the second object keeps a but replaces b, whose size falls to 0, and the
  // final null changes nothing. The integer cases sit on either side of the signed 64-bit limit,
  // where one more is an error and does not wrap.
  const Case cases[] = {
      {"null document", "null", empty},
      {"null document with spaces", " null\n", empty},
      {"member names in any case, unknown members ignored",
       R"({"ID":"a","SeQuEnCe":2,"Version":"v","extra":[1,{}],"PACKAGES":{"x":{"URL":"u","Sha256":"s","SIZE":3,"more":true}}})",
       R"({"id":"a","sequence":2,"version":"v","packages":{"x":{"url":"u","sha256":"s","size":3}}})"},
      {"last repeated member wins", R"({"id":"a","id":"b","sequence":1,"sequence":5})",
       R"({"id":"b","sequence":5,"version":"","packages":{}})"},
      {"null leaves a field unchanged", R"({"id":"a","id":null,"sequence":3,"sequence":null})",
       R"({"id":"a","sequence":3,"version":"","packages":{}})"},
      {"repeated packages add to the map",
       R"({"packages":{"a":{"size":1},"b":{"size":2}},"packages":{"b":{"url":"u"}},"packages":null})",
       R"({"id":"","sequence":0,"version":"","packages":{"a":{"url":"","sha256":"","size":1},"b":{"url":"u","sha256":"","size":0}}})"},
      {"repeated platform replaces the entry whole",
       R"({"packages":{"windows":{"url":"u","size":9},"windows":{"sha256":"s"}}})",
       R"({"id":"","sequence":0,"version":"","packages":{"windows":{"url":"","sha256":"s","size":0}}})"},
      {"null platform entry is an empty package", R"({"packages":{"windows":null}})",
       R"({"id":"","sequence":0,"version":"","packages":{"windows":{"url":"","sha256":"","size":0}}})"},
      {"platform keys are exact", R"({"packages":{"Windows":{"size":1},"windows":{"size":2}}})",
       R"({"id":"","sequence":0,"version":"","packages":{"Windows":{"url":"","sha256":"","size":1},"windows":{"url":"","sha256":"","size":2}}})"},
      {"largest integer", R"({"sequence":9223372036854775807})",
       R"({"id":"","sequence":9223372036854775807,"version":"","packages":{}})"},
      {"sequence as string", R"({"sequence":"1"})", "error"},
      {"sequence with a fraction", R"({"sequence":1.5})", "error"},
      {"sequence out of range", R"({"sequence":9223372036854775808})", "error"},
      {"id as number", R"({"id":1})", "error"},
      {"packages as array", R"({"packages":[]})", "error"},
      {"package as string", R"({"packages":{"windows":"x"}})", "error"},
      {"size as string", R"({"packages":{"windows":{"size":"1"}}})", "error"},
      {"url as bool", R"({"packages":{"windows":{"url":true}}})", "error"},
      {"array document", "[]", "error"},
      {"string document", "\"x\"", "error"},
      {"text after the value", "{} {}", "error"},
      {"empty text", "", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parsed(c.input), c.expected);
  }
}

// The fields are taken as plain text: "p" is not valid Base64, yet it is read without error, so
// decoding is left to the caller.
TEST(ReleaseTest, ReadsTheEnvelope) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // payload|signature, or "error"
  };
  // A null keeps what was there: payload stays p after its repeat, and signature, never set, stays
  // empty, giving "p|".
  const Case cases[] = {
      {"plain", R"({"payload":"p","signature":"s"})", "p|s"},
      {"names in any case, extra members", R"({"PayLoad":"p","SIGNATURE":"s","x":1})", "p|s"},
      {"null document", "null", "|"},
      {"null members", R"({"payload":"p","payload":null,"signature":null})", "p|"},
      {"payload as number", R"({"payload":1})", "error"},
      {"signature as object", R"({"signature":{}})", "error"},
      {"array", "[]", "error"},
      {"trailing text", R"({"payload":"p"}x)", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Envelope> e = ParseEnvelope(c.input);
    EXPECT_EQ(e.ok() ? e->Payload + "|" + e->Signature : "error", c.expected);
  }
}

}  // namespace
}  // namespace glv::records
