// The updater's JSON codec: a small reader into a tree, helpers that bind a tree's members to
// record fields with the updater's reading rules, and a compact writer.
//
// Reading rules: member names match field names without regard to letter case (Unicode
// simple folding, so the Kelvin sign matches "k" and the long s matches "s"); members a
// record does not have are ignored; a repeated member is applied again, so the last one wins;
// null leaves a field unchanged; a value of the wrong type, a number with a fraction or
// exponent or out of range for an integer, and text after the top-level value all fail.
// Bytes that are not valid UTF-8 inside strings read as U+FFFD, one per bad byte.
//
// Writing rules: compact, members in the order the caller writes them, <, > and & as
// \u003c \u003e \u0026, U+2028 and U+2029 escaped, invalid UTF-8 written as \ufffd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace glv::json {

struct Member;

struct Value {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;             // kString: the decoded string; kNumber: the literal as written
  std::vector<Value> items;     // kArray
  std::vector<Member> members;  // kObject, in document order
};

// One member of an object. A struct of its own rather than a std::pair, which some standard
// libraries cannot instantiate while Value is still incomplete.
struct Member {
  std::string name;
  Value value;
};

// Parses one JSON value with optional white space around it. Any syntax error, nesting
// deeper than 1000 levels, or text after the value fails with a message naming the problem.
Result<Value> Parse(std::string_view text);

// True when a member name matches a record field name under the reading rules above.
// `field` must be lower-case ASCII.
bool NameMatches(std::string_view member, std::string_view field);

// Field binders. Each leaves `*out` unchanged for null and fails for any other wrong type.
Status ReadString(const Value& v, std::string* out);
Status ReadBool(const Value& v, bool* out);
Status ReadInt64(const Value& v, int64_t* out);

// Fails unless `v` is an object or null (the caller then skips its members).
Status ExpectObject(const Value& v);

// Writes compact JSON. The caller emits members in the order they are to appear; commas
// and colons are placed automatically.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view name);
  Writer& String(std::string_view s);
  Writer& Int(int64_t n);
  Writer& Bool(bool b);

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

// Appends `s` to `out` as a JSON string literal, quotes included, with the escapes above.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace glv::json
