// The progress record's JSON form.
#include "records/download_progress.h"

#include "base/json.h"

namespace glv::records {
namespace {

constexpr std::string_view kInvalidRecord = "invalid progress record";

}  // namespace

std::string EncodeDownloadProgress(const DownloadProgress& p) {
  json::Writer w;
  w.BeginObject();
  if (p.whole) {
    w.Key("whole").Bool(true);
  } else {
    w.Key("fetch").Int(p.fetch);
    w.Key("fetched").Int(p.fetched);
    w.Key("reused").Int(p.reused);
  }
  w.EndObject();
  return w.Take();
}

Result<DownloadProgress> ParseDownloadProgress(std::string_view text) {
  Result<json::Value> doc = json::Parse(text);
  if (!doc.ok() || doc->type != json::Value::Type::kObject) {
    return Error(std::string(kInvalidRecord));
  }
  DownloadProgress p;
  for (const json::Member& m : doc->members) {
    Status read = OkStatus();
    if (json::NameMatches(m.name, "whole")) read = json::ReadBool(m.value, &p.whole);
    if (json::NameMatches(m.name, "fetch")) read = json::ReadInt64(m.value, &p.fetch);
    if (json::NameMatches(m.name, "fetched")) read = json::ReadInt64(m.value, &p.fetched);
    if (json::NameMatches(m.name, "reused")) read = json::ReadInt64(m.value, &p.reused);
    if (!read.ok()) return Error(std::string(kInvalidRecord));
  }
  if (p.fetch < 0 || p.fetched < 0 || p.fetched > p.fetch || p.reused < 0) {
    return Error(std::string(kInvalidRecord));
  }
  if (p.whole) p = DownloadProgress{.whole = true};
  return p;
}

}  // namespace glv::records
