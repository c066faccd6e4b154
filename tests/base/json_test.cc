// The JSON codec's reading and writing rules, case by case.
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace glv::json {
namespace {

// A record with one field of each kind, read the way every record of the updater is read.
struct Sample {
  std::string name;
  int64_t count = 0;
  bool flag = false;
};

// Members are applied in document order to a copy of `start`, so a later repeat overwrites an
// earlier one and a field without a member keeps its starting value. The first failing read ends
// the function with its error.
Result<Sample> ReadSample(std::string_view text, Sample start = {}) {
  GLV_ASSIGN_OR_RETURN(Value v, Parse(text));
  GLV_TRY(ExpectObject(v));
  Sample s = start;
  for (const auto& [key, member] : v.members) {
    // A key that matches none of the three names is skipped without looking at its value.
    if (NameMatches(key, "name")) GLV_TRY(ReadString(member, &s.name));
    if (NameMatches(key, "count")) GLV_TRY(ReadInt64(member, &s.count));
    if (NameMatches(key, "flag")) GLV_TRY(ReadBool(member, &s.flag));
  }
  return s;
}

TEST(JsonRead, RecordRules) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    std::string want_name;
    int64_t want_count;
    bool want_flag;
  };
  // In the rows that must fail, the last three values are fillers and are not compared. Where a
  // row expects "keep" or 7, the document must have left that field alone.
  const Case cases[] = {
      {"plain", R"({"name":"a","count":3,"flag":true})", true, "a", 3, true},
      {"white space around", " \t\r\n{ \"name\" : \"a\" }\n ", true, "a", 7, false},
      {"names ignore case", R"({"NAME":"a","Count":3,"fLaG":true})", true, "a", 3, true},
      {"kelvin sign folds to k", "{\"\xE2\x84\xAA\":1,\"name\":\"x\"}", true, "x", 7, false},
      {"unknown members ignored", R"({"other":[1,{"a":null}],"name":"b"})", true, "b", 7, false},
      {"last repeat wins", R"({"name":"a","NAME":"b"})", true, "b", 7, false},
      {"null keeps field", R"({"name":null,"count":null,"flag":null})", true, "keep", 7, false},
      {"null document", "null", true, "keep", 7, false},
      {"negative zero", R"({"count":-0})", true, "keep", 0, false},
      {"int64 max", R"({"count":9223372036854775807})", true, "keep", INT64_MAX, false},
      {"int64 min", R"({"count":-9223372036854775808})", true, "keep", INT64_MIN, false},
      {"int64 overflow", R"({"count":9223372036854775808})", false, "", 0, false},
      {"fraction", R"({"count":1.0})", false, "", 0, false},
      {"exponent", R"({"count":1e2})", false, "", 0, false},
      {"string for int", R"({"count":"1"})", false, "", 0, false},
      {"number for string", R"({"name":1})", false, "", 0, false},
      {"number for bool", R"({"flag":1})", false, "", 0, false},
      {"array document", R"([])", false, "", 0, false},
      {"trailing text", R"({"name":"a"} x)", false, "", 0, false},
      {"two documents", R"({}{})", false, "", 0, false},
      {"empty", "", false, "", 0, false},
      {"leading zero", R"({"count":01})", false, "", 0, false},
      {"plus sign", R"({"count":+1})", false, "", 0, false},
      {"trailing comma", R"({"name":"a",})", false, "", 0, false},
      {"single quotes", R"({'name':'a'})", false, "", 0, false},
      {"raw control character", "{\"name\":\"a\tb\"}", false, "", 0, false},
      {"bad escape", R"({"name":"\x"})", false, "", 0, false},
      {"unterminated", R"({"name":"a)", false, "", 0, false},
      {"bare word", R"({"name":nul})", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Non-default values show whether a field was written: `{"count":-0}` must turn 7 into 0,
    // while a null count must leave 7.
    Sample start{"keep", 7, false};
    Result<Sample> got = ReadSample(c.input, start);
    // ASSERT, not EXPECT, because the lines below read the value, which exists only on success.
    // The message asks for the error only when there is one.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().message());
    if (!c.ok) continue;
    EXPECT_EQ(got->name, c.want_name);
    EXPECT_EQ(got->count, c.want_count);
    EXPECT_EQ(got->flag, c.want_flag);
  }
}

TEST(JsonRead, LongSFoldsToS) {
  // U+017F (long s) folds to "s"; other non-ASCII letters and invalid bytes never match.
  EXPECT_TRUE(NameMatches("\xC5\xBFignature", "signature"));
  // Folding has to work on code points, since the long s above takes two bytes and the letter it
  // matches takes one.
  EXPECT_TRUE(NameMatches("SIGNATURE", "signature"));
  // Neither a prefix of the name nor a longer text that starts with it may match.
  EXPECT_FALSE(NameMatches("signatur", "signature"));
  EXPECT_FALSE(NameMatches("signatures", "signature"));
  EXPECT_FALSE(NameMatches("s\xC3\xAFgnature", "signature"));
  EXPECT_FALSE(NameMatches("\xFFsignature", "signature"));
}

TEST(JsonRead, Strings) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // Each malformed piece becomes U+FFFD, the bytes EF BF BD, instead of failing the parse. Invalid
  // UTF-8 is replaced byte by byte, so the three bytes ED A0 80 give three replacements. A valid
  // pair is combined: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600. After a lone
  // high surrogate, the next escape must still be decoded on its own, hence the "A". Some literals
  // are split because a following "A" or "b" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"unicode escape", R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {"lone low surrogate", R"("\ude00")", "\xEF\xBF\xBD"},
      {"high then non-low escape", R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {"valid utf-8 kept", "\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},
      {"invalid byte",
       "\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated sequence, one per byte", "\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", "\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> v = Parse(c.input);
    ASSERT_TRUE(v.ok()) << v.error().message();
    // The type is checked first because `text` is compared as the decoded string.
    ASSERT_EQ(v->type, Value::Type::kString);
    EXPECT_EQ(v->text, c.want);
  }
}

TEST(JsonRead, ErrorsNameTheProblem) {
  EXPECT_EQ(Parse("").error().message(), "unexpected end of JSON input");
  // The object fills offsets 0 to 6 and the space is at 7, so the stray character is at 8.
  EXPECT_EQ(Parse("{\"a\":1} x").error().message(),
            "invalid character 'x' after top-level value at offset 8");
  EXPECT_EQ(Parse("{\"a\":true").error().message(), "unexpected end of JSON input");
  // The parse succeeds here; the error comes from ReadInt64 and must pass through ReadSample
  // unchanged.
  Result<Sample> wrong = ReadSample(R"({"count":"1"})");
  EXPECT_EQ(wrong.error().message(), "cannot read JSON string into an integer field");
}

TEST(JsonRead, DeepNestingFailsWithoutCrashing) {
  // Unclosed brackets are invalid at any depth, so what matters is that Parse returns an error
  // instead of exhausting the stack.
  std::string deep(100000, '[');
  EXPECT_FALSE(Parse(deep).ok());
  // Balanced nesting of 500 levels must still parse, so a depth limit may not be lower than that.
  std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(Parse(fine).ok());
}

TEST(JsonWrite, EscapesAndOrder) {
  // The writer places commas and colons itself; the calls give only keys, values and brackets.
  Writer w;
  w.BeginObject()
      .Key("a")
      .String("<tag> & \"q\" \\ \n\t\x01\x7f")
      .Key("b")
      .BeginArray()
      .Int(-5)
      .Bool(true)
      .BeginObject()
      .EndObject()
      .EndArray()
      .Key("c")
      .String("\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\xFF")
      .EndObject();
  EXPECT_EQ(w.text(), R"({"a":"\u003ctag\u003e \u0026 \"q\" \\ \n\t\u0001)"
                      "\x7f"
                      R"(","b":[-5,true,{}],"c":"\u2028\u2029)"
                      "\xC3\xA9"
                      R"(\ufffd"})");
}

TEST(JsonWrite, RoundTripsThroughReader) {
  const std::string original = "C:\\Games\\A&B <x>\xE2\x80\xA8";
  std::string text;
  // Escaping &, <, > and U+2028 changes only the written form, so parsing must restore the
  // original bytes.
  AppendQuoted(text, original);
  EXPECT_EQ(text, R"("C:\\Games\\A\u0026B \u003cx\u003e\u2028")");
  Result<Value> back = Parse(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->text, original);
}

}  // namespace
}  // namespace glv::json
