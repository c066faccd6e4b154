// The install journal's JSON form, and reading and saving it in the workspace.
#include "install/transaction.h"

#include "base/json.h"
#include "platform/atomic_write.h"
#include "platform/path.h"

namespace glv::install {
namespace {

// Converts the install journal between its in-memory record and one JSON object held in a
// workspace file. A load reads the file, parses it and walks the members down to each item, and
// the first error ends it. A save writes the whole record afresh, so members that a load skipped
// as unknown are gone afterwards.
Status ReadItem(const json::Value& v, item* out) {
  GLV_TRY(json::ExpectObject(v));
  for (const auto& [name, member] : v.members) {
    // An absent member keeps its default: an item with only a target reads as neither existed nor
    // installed.
    if (json::NameMatches(name, "target")) GLV_TRY(json::ReadString(member, &out->target));
    if (json::NameMatches(name, "source")) GLV_TRY(json::ReadString(member, &out->source));
    if (json::NameMatches(name, "backup")) GLV_TRY(json::ReadString(member, &out->backup));
    if (json::NameMatches(name, "existed")) GLV_TRY(json::ReadBool(member, &out->existed));
    if (json::NameMatches(name, "installed")) GLV_TRY(json::ReadBool(member, &out->installed));
  }
  return OkStatus();
}

// Null leaves the list as it was, while an array replaces it whole.
Status ReadItems(const json::Value& v, std::vector<item>* out) {
  if (v.type == json::Value::Type::kNull) return OkStatus();
  if (v.type != json::Value::Type::kArray) {
    return Error("cannot read JSON value into the list of items");
  }
  // Filled aside, so that a bad element leaves the caller's list untouched.
  std::vector<item> items(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) GLV_TRY(ReadItem(v.items[i], &items[i]));
  *out = std::move(items);
  return OkStatus();
}

std::string JournalPath(const options& opts) {
  return platform::JoinPath(opts.work, kTransactionFile);
}

}  // namespace

std::string TransactionJson(const transaction& t) {
  json::Writer w;
  w.BeginObject().Key("items").BeginArray();
  for (const item& it : t.items) {
    w.BeginObject()
        .Key("target")
        .String(it.target)
        .Key("source")
        .String(it.source)
        .Key("backup")
        .String(it.backup)
        .Key("existed")
        .Bool(it.existed)
        .Key("installed")
        .Bool(it.installed)
        .EndObject();
  }
  w.EndArray();
  w.Key("data").String(t.data).Key("executable").String(t.executable);
  w.Key("phase").String(t.phase).EndObject();
  return w.Take();
}

// Checks form, not meaning: "{}" gives no items and an empty phase, so callers must judge the
// content themselves.
Result<transaction> ParseTransaction(std::string_view text) {
  GLV_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  GLV_TRY(json::ExpectObject(v));
  transaction t;
  for (const auto& [name, member] : v.members) {
    if (json::NameMatches(name, "items")) GLV_TRY(ReadItems(member, &t.items));
    if (json::NameMatches(name, "data")) GLV_TRY(json::ReadString(member, &t.data));
    if (json::NameMatches(name, "executable")) GLV_TRY(json::ReadString(member, &t.executable));
    if (json::NameMatches(name, "phase")) GLV_TRY(json::ReadString(member, &t.phase));
  }
  return t;
}

Status saveTransaction(platform::FileSystem& fs, const options& opts, const transaction& t) {
  return platform::atomicWrite(fs, JournalPath(opts), TransactionJson(t));
}

// A missing journal is an error here, like a malformed one; recover looks for the file first to
// tell them apart.
Result<transaction> loadTransaction(platform::FileSystem& fs, const options& opts) {
  GLV_ASSIGN_OR_RETURN(std::string text, platform::ReadWholeFile(fs, JournalPath(opts)));
  return ParseTransaction(text);
}

}  // namespace glv::install
