// The result document's three forms, written with their members in sorted key order.
#include "driver/result.h"

#include "base/json.h"
#include "platform/atomic_write.h"
#include "platform/std_streams.h"
#include "records/release.h"

namespace glv::driver {

std::string SuccessDocument() {
  json::Writer w;
  w.BeginObject().Key("ok").Bool(true).EndObject();
  return w.Take();
}

std::string RecoverDocument(std::string_view recovery) {
  json::Writer w;
  w.BeginObject().Key("ok").Bool(true).Key("recovery").String(recovery).EndObject();
  return w.Take();
}

std::string CheckDocument(const cache::CheckOutcome& outcome) {
  json::Writer w;
  w.BeginObject().Key("cached").Bool(outcome.cached).Key("ok").Bool(true).Key("release");
  records::WriteRelease(w, outcome.release);
  w.EndObject();
  return w.Take();
}

std::string VersionDocument(std::string_view key, std::string_view version) {
  json::Writer w;
  w.BeginObject().Key("key").String(key).Key("ok").Bool(true).Key("version").String(version);
  w.EndObject();
  return w.Take();
}

std::string FailureDocument(std::string_view message) {
  json::Writer w;
  w.BeginObject().Key("error").String(message).Key("ok").Bool(false).EndObject();
  return w.Take();
}

Status emit(platform::FileSystem& fs, const std::string& result_path, std::string_view document) {
  // The result file is the game's, but its ".tmp" sibling is the updater's own: whatever
  // stands there is replaced, so a link planted there is never written through.
  if (!result_path.empty()) return platform::atomicWrite(fs, result_path, document);
  std::string line(document);
  line += '\n';
  return platform::WriteStandardOutput(line);
}

}  // namespace glv::driver
