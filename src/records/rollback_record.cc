// The rollback record, in and out of JSON.
#include "records/rollback_record.h"

#include "base/json.h"
#include "platform/path.h"

namespace glv::records {

// Converts the rollback record to JSON and back, and looks one up in the workspace for a given
// install. The lookup turns every failure, from reading the file to a staging directory that
// differs, into the same empty result.
std::string RollbackRecordJson(const RollbackRecord& record) {
  json::Writer w;
  w.BeginObject();
  w.Key("staging").String(record.staging);
  w.Key("cause").String(record.cause);
  w.EndObject();
  return w.Take();
}

Result<RollbackRecord> ParseRollbackRecord(std::string_view text) {
  GLV_ASSIGN_OR_RETURN(const json::Value doc, json::Parse(text));
  if (doc.type != json::Value::Type::kObject) return Error("rollback record is not an object");
  RollbackRecord record;
  for (const auto& [name, value] : doc.members) {
    if (json::NameMatches(name, "staging")) {
      GLV_TRY(json::ReadString(value, &record.staging));
    } else if (json::NameMatches(name, "cause")) {
      GLV_TRY(json::ReadString(value, &record.cause));
    }
  }
  return record;
}

std::optional<RollbackRecord> ReadRollbackRecord(platform::FileSystem& fs, const std::string& work,
                                                 const std::string& staging) {
  Result<std::string> text = platform::ReadWholeFile(fs, platform::JoinPath(work, kRollbackFile));
  if (!text.ok()) return std::nullopt;
  Result<RollbackRecord> record = ParseRollbackRecord(*text);
  // A record without a "staging" member parses with that field empty, so an empty `staging`
  // argument would match it; the test for empty prevents that. The names are compared exactly,
  // letter case included.
  if (!record.ok() || staging.empty() || record->staging != staging) return std::nullopt;
  return std::move(record).value();
}

}  // namespace glv::records
