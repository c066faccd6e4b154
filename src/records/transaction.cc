// The install journal's JSON form, and reading and saving it in the workspace.
#include "records/transaction.h"

#include "base/json.h"
#include "base/text.h"
#include "platform/atomic_write.h"
#include "platform/path.h"

namespace glv::records {
namespace {

// Encodes and decodes the install journal, keeps it in the workspace, and tells whether a decoded
// journal fits this workspace and this game. Loading checks the JSON form alone; CheckJournal and
// CheckJournalGame are separate calls on the result. PlanItems is the one place that lays out the
// item paths, and CheckJournal rebuilds that plan from the journal's own executable and first
// backup to compare it with what was read.
Status ReadItem(const json::Value& v, item* out) {
  GLV_TRY(json::ExpectObject(v));
  // Unknown is read as "a file was there": that reading never lets a file be removed.
  out->existed = true;
  for (const auto& [name, member] : v.members) {
    if (json::NameMatches(name, "target")) GLV_TRY(json::ReadString(member, &out->target));
    if (json::NameMatches(name, "source")) GLV_TRY(json::ReadString(member, &out->source));
    if (json::NameMatches(name, "backup")) GLV_TRY(json::ReadString(member, &out->backup));
    if (json::NameMatches(name, "existed")) GLV_TRY(json::ReadBool(member, &out->existed));
    if (json::NameMatches(name, "installed")) GLV_TRY(json::ReadBool(member, &out->installed));
    if (json::NameMatches(name, "sha256")) GLV_TRY(json::ReadString(member, &out->sha256));
  }
  return OkStatus();
}

Status ReadItems(const json::Value& v, std::vector<item>* out) {
  // Null leaves the list as it stands. If it is still empty at the end, CheckJournal refuses the
  // journal by its item count.
  if (v.type == json::Value::Type::kNull) return OkStatus();
  if (v.type != json::Value::Type::kArray) {
    return Error("cannot read JSON value into the list of items");
  }
  // Filled apart from `out`, so a bad element leaves the caller's list untouched and a repeated
  // "items" member replaces the earlier list whole.
  std::vector<item> items(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) GLV_TRY(ReadItem(v.items[i], &items[i]));
  *out = std::move(items);
  return OkStatus();
}

std::string JournalPath(const options& opts) {
  return platform::JoinPath(opts.work, kTransactionFile);
}

}  // namespace

// Works on path text alone and touches no file. CheckJournal compares against this result, so a
// change to the layout here makes it refuse journals written with the old one.
std::vector<item> PlanItems(const std::string& install_dir, const std::string& staging) {
  const std::string new_dir = platform::JoinPath(staging, kNewDirectory);
  std::vector<item> items;
  for (size_t k = 0; k < kGameFiles.size(); ++k) {
    items.push_back(item{
        .target = platform::JoinPath(install_dir, kGameFiles[k]),
        .source = platform::JoinPath(new_dir, kGameFiles[k]),
        .backup = platform::JoinPath(staging, "previous-" + std::to_string(k)),
    });
  }
  return items;
}

Status CheckJournal(platform::FileSystem& fs, const options& opts, const transaction& t) {
  const Error foreign{std::string(kForeignJournal)};
  if (!EqualsIgnoringAsciiCase(platform::BaseName(t.executable), kGameExecutable)) return foreign;
  // prepare stores a resolved path: absolute, and clean by the platform's own rules.
  Result<std::string> absolute = fs.Absolute(t.executable);
  if (!absolute.ok() || *absolute != t.executable) return foreign;
  // Must come before `front()` and the indexing below, which need the items to be there.
  if (t.items.size() != kGameFiles.size()) return foreign;
  const std::string install_dir = platform::DirName(t.executable);
  // The first backup yields the staging directory: "/g/.glenvarrow-update-7/previous-0" gives
  // "/g/.glenvarrow-update-7", whose parent "/g" must be the directory of the executable.
  const std::string staging = platform::DirName(t.items.front().backup);
  if (platform::DirName(staging) != install_dir) return foreign;
  const std::string name = platform::BaseName(staging);
  // The bare prefix is refused here because the digit loop would run zero times and let it pass.
  if (!name.starts_with(kStagingPrefix) || name.size() == kStagingPrefix.size()) return foreign;
  for (char c : std::string_view(name).substr(kStagingPrefix.size())) {
    if (c < '0' || c > '9') return foreign;
  }
  // Rebuilding the plan ties the later items to the staging directory of the first, in the order
  // of kGameFiles. `installed`, `sha256` and `phase` are not part of the match.
  const std::vector<item> planned = PlanItems(install_dir, staging);
  for (size_t k = 0; k < planned.size(); ++k) {
    const item& it = t.items[k];
    if (it.target != planned[k].target || it.source != planned[k].source ||
        it.backup != planned[k].backup) {
      return foreign;
    }
    // prepare refuses a game without its executable; a plan of one that had none would have
    // a rollback leave the game without one.
    if (kGameFiles[k] == kGameExecutable && !it.existed) return foreign;
  }
  if (t.data != platform::DirName(opts.work)) return foreign;
  return OkStatus();
}

Result<std::string> ResolveExecutable(platform::FileSystem& fs, const std::string& executable) {
  GLV_ASSIGN_OR_RETURN(std::string absolute, fs.Absolute(executable));
  return fs.Resolve(absolute);
}

Status CheckJournalGame(platform::FileSystem& fs, const options& opts, const transaction& t) {
  if (opts.executable.empty()) return OkStatus();
  Result<std::string> game = ResolveExecutable(fs, opts.executable);
  if (!game.ok()) {
    GLV_ASSIGN_OR_RETURN(std::string absolute, fs.Absolute(opts.executable));
    // Links are not followed, so one whose target is gone still counts as present and the resolve
    // error is returned. Only a name that is truly absent goes on to the fallback.
    GLV_ASSIGN_OR_RETURN(bool present, fs.Exists(absolute, platform::Follow::kNoLinks));
    if (present) return game.error();
    // The directory is still resolved, because the journal holds a path with its links resolved
    // and the comparison below is of exact text.
    GLV_ASSIGN_OR_RETURN(std::string dir, fs.Resolve(platform::DirName(absolute)));
    game = platform::JoinPath(dir, platform::BaseName(absolute));
  }
  if (*game != t.executable) return Error(std::string(kOtherGamesJournal));
  return OkStatus();
}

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
        .Key("sha256")
        .String(it.sha256)
        .EndObject();
  }
  w.EndArray();
  w.Key("data").String(t.data).Key("executable").String(t.executable);
  w.Key("phase").String(t.phase).EndObject();
  return w.Take();
}

// Absent members keep their defaults, so "{}" decodes without error into a journal with no items
// and an empty executable, which CheckJournal refuses.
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

// A failed read and malformed JSON both come back as errors, so a caller never gets a partly
// filled journal.
Result<transaction> loadTransaction(platform::FileSystem& fs, const options& opts) {
  GLV_ASSIGN_OR_RETURN(std::string text, platform::ReadWholeFile(fs, JournalPath(opts)));
  return ParseTransaction(text);
}

}  // namespace glv::records
