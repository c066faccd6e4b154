// Release notes, in and out of JSON.
#include "records/release_note.h"

#include "base/json.h"
#include "base/text.h"

namespace glv::records {

// Converts a release note to JSON and back, and packs the release it names into a one-line pin
// that can be read back as a note. Both readers fill a fresh note and hand it out only if it names
// a release, with an id, a digest and a sequence of at least 1. SameRelease then compares two such
// notes, whichever form each came from.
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
  // Tested after the loop, so that a missing member, which keeps its default, is caught as well.
  // Staging, message, cause and rollbacks may be absent.
  if (note.id.empty() || note.sequence < 1 || note.sha256.empty()) {
    return Error("release note names no release");
  }
  return note;
}

std::string ReleasePin(const ReleaseNote& note) {
  return std::to_string(note.sequence) + ":" + note.sha256 + ":" + note.id;
}

Result<ReleaseNote> ParseReleasePin(std::string_view text) {
  auto invalid = [text] {
    return Error("invalid value " + Quote(text) +
                 " for flag -release: want <sequence>:<sha256>:<id>");
  };
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return invalid();
  // Only the first two colons separate fields: "12:ab:x:y" gives sequence 12, digest "ab" and id
  // "x:y".
  const size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return invalid();
  ReleaseNote note;
  const std::string_view sequence = text.substr(0, first);
  // Eighteen digits reach at most 999999999999999999, which fits int64_t, so the sum below cannot
  // overflow.
  if (sequence.empty() || sequence.size() > 18) return invalid();
  for (char c : sequence) {
    if (c < '0' || c > '9') return invalid();
    note.sequence = note.sequence * 10 + (c - '0');
  }
  note.sha256 = std::string(text.substr(first + 1, second - first - 1));
  note.id = std::string(text.substr(second + 1));
  if (note.sequence < 1 || note.sha256.empty() || note.id.empty()) return invalid();
  return note;
}

// Staging, message and cause take no part, since a note read from a pin leaves them empty.
bool SameRelease(const ReleaseNote& expected, const ReleaseNote& staged) {
  return expected.id == staged.id && expected.sequence == staged.sequence &&
         EqualsIgnoringAsciiCase(expected.sha256, staged.sha256);
}

}  // namespace glv::records
