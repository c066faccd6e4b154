// libFuzzer target for the JSON reader and the records read with it: the release envelope,
// the release and the install journal. Oracles: a tree the reader accepts, written back out,
// reads again to the same tree; a release or journal that reads writes out to a document
// that reads back to the same record.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "records/release.h"
#include "records/transaction.h"

namespace {

using glv::json::Value;

// The tree as compact JSON: numbers as they were written, strings through the writer's own
// quoting, members in document order.
void Write(const Value& v, std::string& out) {
  switch (v.type) {
    case Value::Type::kNull:
      out += "null";
      break;
    case Value::Type::kBool:
      out += v.boolean ? "true" : "false";
      break;
    case Value::Type::kNumber:
      out += v.text;
      break;
    case Value::Type::kString:
      glv::json::AppendQuoted(out, v.text);
      break;
    case Value::Type::kArray:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        Write(v.items[i], out);
      }
      out += ']';
      break;
    case Value::Type::kObject:
      out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ',';
        glv::json::AppendQuoted(out, v.members[i].name);
        out += ':';
        Write(v.members[i].value, out);
      }
      out += '}';
      break;
  }
}

std::string Written(const Value& v) {
  std::string out;
  Write(v, out);
  return out;
}

std::string ReleaseJson(const glv::records::Release& r) {
  glv::json::Writer w;
  glv::records::WriteRelease(w, r);
  return w.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto tree = glv::json::Parse(text); tree.ok()) {
    const std::string once = Written(*tree);
    auto again = glv::json::Parse(once);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(Written(*again) == once);
  }

  (void)glv::records::ParseEnvelope(text).ok();

  if (auto release = glv::records::ParseRelease(text); release.ok()) {
    const std::string once = ReleaseJson(*release);
    auto again = glv::records::ParseRelease(once);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(ReleaseJson(*again) == once);
  }

  if (auto journal = glv::records::ParseTransaction(text); journal.ok()) {
    const std::string once = glv::records::TransactionJson(*journal);
    auto again = glv::records::ParseTransaction(once);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(glv::records::TransactionJson(*again) == once);
  }
  return 0;
}
