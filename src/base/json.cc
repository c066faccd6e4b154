// The JSON reader and writer. The reader is a small recursive-descent parser over the whole
// text; documents here are at most a few tens of kilobytes, so a tree is cheap.
#include "base/json.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "base/text.h"

namespace glv::json {
namespace {

// Turns JSON text into a tree of Value nodes, copies values from that tree into typed fields, and
// writes compact JSON. Reading runs through one cursor, pos_, which ParseValue and its helpers
// move forward as they call one another; a syntax error is reported from where the cursor stands,
// so it has to be left at the offending byte. Numbers stay as text in the tree until ReadInt64
// converts them. The Writer keeps a stack with one flag per open container, so Begin and End calls
// have to pair up.
constexpr int kMaxDepth = 1000;

constexpr uint32_t kReplacement = 0xFFFD;

class Parser {
 public:
  // Keeps a view, not a copy, so the text has to outlive the parser. The strings put into the tree
  // are copies, so the tree itself does not depend on the text.
  explicit Parser(std::string_view text) : s_(text) {}

  // ParseValue skips the white space before the value; what follows it is skipped here, so "1 "
  // passes while "1 2" fails at the 2.
  Result<Value> ParseDocument() {
    Value v;
    GLV_TRY(ParseValue(&v, 0));
    SkipSpace();
    if (pos_ != s_.size()) return Unexpected("after top-level value");
    return v;
  }

 private:
  // The cursor decides the message: at the end of the text the context is ignored, which is why
  // callers that can fail only there pass an empty one.
  Error Unexpected(std::string_view context) {
    if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    std::string shown;
    if (c >= 0x20 && c < 0x7F) {
      shown = std::string("'") + static_cast<char>(c) + "'";
    } else {
      static const char kHex[] = "0123456789abcdef";
      shown = std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
    }
    return Error("invalid character " + shown + " " + std::string(context) + " at offset " +
                 std::to_string(pos_));
  }

  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Moves the cursor only on a match, so for "trx" the error still points at the t. In "truex" the
  // word matches and the caller then rejects the x.
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Status ParseValue(Value* out, int depth) {
    // The top-level value has depth 0 and containers pass depth + 1, so 1000 is still accepted and
    // 1001 is refused. This bounds the recursion and so the call stack.
    if (depth > kMaxDepth) return Error("JSON nested too deeply");
    SkipSpace();
    if (pos_ >= s_.size()) return Unexpected("");
    switch (s_[pos_]) {
      case '{':
        return ParseObject(out, depth);
      case '[':
        return ParseArray(out, depth);
      case '"':
        out->type = Value::Type::kString;
        return ParseString(&out->text);
      case 't':
        if (!Literal("true")) break;
        out->type = Value::Type::kBool;
        out->boolean = true;
        return OkStatus();
      case 'f':
        if (!Literal("false")) break;
        out->type = Value::Type::kBool;
        out->boolean = false;
        return OkStatus();
      case 'n':
        if (!Literal("null")) break;
        out->type = Value::Type::kNull;
        return OkStatus();
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return ParseNumber(out);
    }
    return Unexpected("looking for beginning of value");
  }

  Status ParseObject(Value* out, int depth) {
    out->type = Value::Type::kObject;
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return OkStatus();
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        return Unexpected("looking for beginning of object key string");
      }
      std::string name;
      GLV_TRY(ParseString(&name));
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Unexpected("after object key");
      ++pos_;
      Value member;
      GLV_TRY(ParseValue(&member, depth + 1));
      // Repeated names are kept in document order rather than merged, so a reader that applies
      // members in turn ends with the last.
      out->members.push_back(Member{std::move(name), std::move(member)});
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        // The loop starts again at the key check, so a comma followed by } is an error, not an
        // empty member.
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return OkStatus();
      }
      return Unexpected("after object key:value pair");
    }
  }

  Status ParseArray(Value* out, int depth) {
    out->type = Value::Type::kArray;
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return OkStatus();
    }
    for (;;) {
      Value element;
      GLV_TRY(ParseValue(&element, depth + 1));
      out->items.push_back(std::move(element));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return OkStatus();
      }
      return Unexpected("after array element");
    }
  }

  // Checks the grammar and keeps the literal as written, so large integers lose no digits.
  // ParseValue has seen a minus sign or a digit at the cursor, so the first byte can be read
  // without a bounds check.
  Status ParseNumber(Value* out) {
    size_t start = pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) return Unexpected("in numeric literal");
    // A leading zero ends the integer part. For "012" the number is 0, and the caller then rejects
    // the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digit()) return Unexpected("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return Unexpected("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    out->type = Value::Type::kNumber;
    out->text = std::string(s_.substr(start, pos_ - start));
    return OkStatus();
  }

  Result<uint32_t> Hex4() {
    // With fewer than four bytes left the cursor moves to the end, so that Unexpected reports the
    // end of input rather than a byte.
    if (pos_ + 4 > s_.size()) {
      pos_ = s_.size();
      return Unexpected("");
    }
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[pos_];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Unexpected("in \\u hexadecimal character escape");
      }
      ++pos_;
    }
    return v;
  }

  // Appends the decoded text to *out, so callers pass an empty string. The cursor stands on the
  // opening quote at the start and just past the closing one on success.
  Status ParseString(std::string* out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return Unexpected("");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return OkStatus();
      }
      if (c < 0x20) return Unexpected("in string literal");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return Unexpected("");
        char e = s_[pos_++];
        switch (e) {
          case '"':
            *out += '"';
            break;
          case '\\':
            *out += '\\';
            break;
          case '/':
            *out += '/';
            break;
          case 'b':
            *out += '\b';
            break;
          case 'f':
            *out += '\f';
            break;
          case 'n':
            *out += '\n';
            break;
          case 'r':
            *out += '\r';
            break;
          case 't':
            *out += '\t';
            break;
          case 'u': {
            GLV_ASSIGN_OR_RETURN(uint32_t cp, Hex4());
            if (cp >= 0xD800 && cp < 0xDC00) {
              // A high surrogate makes a character only together with a low one that
              // follows at once; alone it reads as U+FFFD.
              if (s_.substr(pos_, 2) == "\\u") {
                size_t save = pos_;
                pos_ += 2;
                GLV_ASSIGN_OR_RETURN(uint32_t low, Hex4());
                if (low >= 0xDC00 && low < 0xE000) {
                  cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else {
                  pos_ = save;
                  cp = kReplacement;
                }
              } else {
                cp = kReplacement;
              }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              cp = kReplacement;
            }
            AppendUtf8(*out, cp);
            break;
          }
          default:
            // The escape letter was already consumed; stepping back makes the message name it.
            --pos_;
            return Unexpected("in string escape code");
        }
        continue;
      }
      if (c < 0x80) {
        *out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      uint32_t cp;
      size_t len = DecodeUtf8(s_, pos_, &cp);
      if (len == 0) {
        AppendUtf8(*out, kReplacement);
        ++pos_;
      } else {
        out->append(s_.substr(pos_, len));
        pos_ += len;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

const char* TypeName(Value::Type t) {
  switch (t) {
    case Value::Type::kNull:
      return "null";
    case Value::Type::kBool:
      return "boolean";
    case Value::Type::kNumber:
      return "number";
    case Value::Type::kString:
      return "string";
    case Value::Type::kArray:
      return "array";
    case Value::Type::kObject:
      return "object";
  }
  return "value";
}

Error TypeError(const Value& v, std::string_view wanted) {
  return Error(std::string("cannot read JSON ") + TypeName(v.type) + " into " +
               std::string(wanted));
}

}  // namespace

Result<Value> Parse(std::string_view text) { return Parser(text).ParseDocument(); }

bool NameMatches(std::string_view member, std::string_view field) {
  size_t i = 0;
  size_t k = 0;
  while (i < member.size()) {
    uint32_t cp;
    size_t len = DecodeUtf8(member, i, &cp);
    if (len == 0) return false;
    i += len;
    // The only non-ASCII characters whose simple case folding reaches ASCII letters.
    if (cp == 0x212A) cp = 'k';  // KELVIN SIGN
    if (cp == 0x017F) cp = 's';  // LATIN SMALL LETTER LONG S
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    // The range check has to come before the cast: U+0161 cut down to a char would be 0x61 and
    // match an a.
    if (cp >= 0x80 || k >= field.size() || static_cast<char>(cp) != field[k]) return false;
    ++k;
  }
  return k == field.size();
}

// Null returns before the type check, so the value already in *out acts as the default. ReadBool
// and ReadInt64 follow the same order.
Status ReadString(const Value& v, std::string* out) {
  if (v.type == Value::Type::kNull) return OkStatus();
  if (v.type != Value::Type::kString) return TypeError(v, "a string field");
  *out = v.text;
  return OkStatus();
}

Status ReadBool(const Value& v, bool* out) {
  if (v.type == Value::Type::kNull) return OkStatus();
  if (v.type != Value::Type::kBool) return TypeError(v, "a boolean field");
  *out = v.boolean;
  return OkStatus();
}

Status ReadInt64(const Value& v, int64_t* out) {
  if (v.type == Value::Type::kNull) return OkStatus();
  if (v.type != Value::Type::kNumber) return TypeError(v, "an integer field");
  int64_t n = 0;
  const char* first = v.text.data();
  const char* last = first + v.text.size();
  auto [ptr, ec] = std::from_chars(first, last, n, 10);
  // from_chars stops at the first byte that does not fit an integer, so 1.0 and 1e3 leave ptr
  // short of last, while 9223372036854775808 sets ec. *out is written only after both checks.
  if (ec != std::errc() || ptr != last) {
    return Error("cannot read JSON number " + v.text + " into a 64-bit integer field");
  }
  *out = n;
  return OkStatus();
}

Status ExpectObject(const Value& v) {
  if (v.type == Value::Type::kNull || v.type == Value::Type::kObject) return OkStatus();
  return TypeError(v, "an object");
}

void AppendQuoted(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Advances before the switch, because its continue statements go straight to the next round
      // of the while loop.
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      // Control characters, and the characters that would let the text be read as
      // markup when it is embedded in a page, are written as escapes.
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    uint32_t cp;
    size_t len = DecodeUtf8(s, i, &cp);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Places the comma that the next item needs. A value right after a key gets none; otherwise the
// top flag tells whether the container already has an item. In {"a":1,"b":2} the comma comes from
// the second Key call, not from Int.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

Writer& Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  // Pushed after BeforeValue, so the comma and the cleared flag belong to the enclosing container
  // and the new one starts empty.
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndObject() {
  out_ += '}';
  // Needs a matching Begin call, since pop_back on an empty vector is undefined. The parent's flag
  // was already cleared when this container began.
  first_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  BeforeValue();
  AppendQuoted(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
  return *this;
}

Writer& Writer::Int(int64_t n) {
  BeforeValue();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

}  // namespace glv::json
