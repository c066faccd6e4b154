// The workspace notes of glenvarrow-host, in and out of JSON.
#include "host/release_note.h"

#include "base/json.h"

namespace glv::host {

// Turns a release note into a JSON object and back, the two functions sharing the member names, so
// a name changed in one must change in the other. Writing checks nothing: a note with sequence 0
// is written out, but reading it back fails.
std::string ReleaseNoteJson(const ReleaseNote& note) {
  json::Writer w;
  w.BeginObject();
  w.Key("id").String(note.id);
  w.Key("sequence").Int(note.sequence);
  w.Key("sha256").String(note.sha256);
  w.Key("staging").String(note.staging);
  w.Key("message").String(note.message);
  w.Key("cause").String(note.cause);
  w.Key("rollbacks").Int(note.rollbacks);
  w.EndObject();
  return w.Take();
}

Result<ReleaseNote> ParseReleaseNote(std::string_view text) {
  GLV_ASSIGN_OR_RETURN(const json::Value doc, json::Parse(text));
  if (doc.type != json::Value::Type::kObject) return Error("release note is not an object");
  ReleaseNote note;
  // Unknown names are skipped and absent ones leave the field at its default; a later match
  // overwrites an earlier one.
  for (const auto& [name, value] : doc.members) {
    if (json::NameMatches(name, "id")) {
      GLV_TRY(json::ReadString(value, &note.id));
    } else if (json::NameMatches(name, "sequence")) {
      GLV_TRY(json::ReadInt64(value, &note.sequence));
    } else if (json::NameMatches(name, "sha256")) {
      GLV_TRY(json::ReadString(value, &note.sha256));
    } else if (json::NameMatches(name, "staging")) {
      GLV_TRY(json::ReadString(value, &note.staging));
    } else if (json::NameMatches(name, "message")) {
      GLV_TRY(json::ReadString(value, &note.message));
    } else if (json::NameMatches(name, "cause")) {
      GLV_TRY(json::ReadString(value, &note.cause));
    } else if (json::NameMatches(name, "rollbacks")) {
      GLV_TRY(json::ReadInt64(value, &note.rollbacks));
    }
  }
  // Only these three identify a release, so staging, message, cause and rollbacks may be missing.
  // Sequence 1 is the lowest accepted.
  if (note.id.empty() || note.sequence < 1 || note.sha256.empty()) {
    return Error("release note names no release");
  }
  return note;
}

}  // namespace glv::host
