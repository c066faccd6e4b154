// Reading and writing the release records with the updater's JSON rules.
#include "records/release.h"

#include <utility>

namespace glv::records {
namespace {

Status ReadIndex(const json::Value& v, PackageIndex* out) {
  GLV_TRY(json::ExpectObject(v));
  for (const auto& [name, value] : v.members) {
    if (json::NameMatches(name, "url")) {
      GLV_TRY(json::ReadString(value, &out->URL));
    } else if (json::NameMatches(name, "sha256")) {
      GLV_TRY(json::ReadString(value, &out->SHA256));
    } else if (json::NameMatches(name, "size")) {
      GLV_TRY(json::ReadInt64(value, &out->Size));
    }
  }
  return OkStatus();
}

// A package entry is a fresh record each time its platform appears, so a repeated platform
// key replaces the earlier entry whole, and a null entry stands for an empty package.
Status ReadPackage(const json::Value& v, Package* out) {
  GLV_TRY(json::ExpectObject(v));
  for (const auto& [name, value] : v.members) {
    if (json::NameMatches(name, "url")) {
      GLV_TRY(json::ReadString(value, &out->URL));
    } else if (json::NameMatches(name, "sha256")) {
      GLV_TRY(json::ReadString(value, &out->SHA256));
    } else if (json::NameMatches(name, "size")) {
      GLV_TRY(json::ReadInt64(value, &out->Size));
    } else if (json::NameMatches(name, "index") && value.type != json::Value::Type::kNull) {
      // Updaters without differential downloads ignore this member whatever it holds, so a
      // malformed one must not refuse the release here either: it stands for an index that
      // fails every check, and the package is downloaded whole.
      PackageIndex index;
      if (!ReadIndex(value, &index).ok()) index = PackageIndex{};
      out->Index = std::move(index);
    }
  }
  return OkStatus();
}

// Platform names are map keys, compared exactly. A repeated "packages" member adds to (and
// overrides entries of) the map read so far; null leaves it as it is.
Status ReadPackages(const json::Value& v, std::map<std::string, Package>* out) {
  GLV_TRY(json::ExpectObject(v));
  for (const auto& [platform, entry] : v.members) {
    Package package;
    GLV_TRY(ReadPackage(entry, &package));
    (*out)[platform] = std::move(package);
  }
  return OkStatus();
}

}  // namespace

Result<Envelope> ParseEnvelope(std::string_view json) {
  GLV_ASSIGN_OR_RETURN(const json::Value doc, json::Parse(json));
  GLV_TRY(json::ExpectObject(doc));
  Envelope envelope;
  for (const auto& [name, value] : doc.members) {
    if (json::NameMatches(name, "payload")) {
      GLV_TRY(json::ReadString(value, &envelope.Payload));
    } else if (json::NameMatches(name, "signature")) {
      GLV_TRY(json::ReadString(value, &envelope.Signature));
    }
  }
  return envelope;
}

Result<Release> ParseRelease(std::string_view json) {
  GLV_ASSIGN_OR_RETURN(const json::Value doc, json::Parse(json));
  return ReadRelease(doc);
}

Result<Release> ReadRelease(const json::Value& doc) {
  GLV_TRY(json::ExpectObject(doc));
  Release release;
  for (const auto& [name, value] : doc.members) {
    if (json::NameMatches(name, "id")) {
      GLV_TRY(json::ReadString(value, &release.ID));
    } else if (json::NameMatches(name, "sequence")) {
      GLV_TRY(json::ReadInt64(value, &release.Sequence));
    } else if (json::NameMatches(name, "version")) {
      GLV_TRY(json::ReadString(value, &release.Version));
    } else if (json::NameMatches(name, "packages")) {
      GLV_TRY(ReadPackages(value, &release.Packages));
    }
  }
  return release;
}

namespace {

void WriteReleaseWith(json::Writer& w, const Release& r, bool with_index) {
  w.BeginObject();
  w.Key("id").String(r.ID);
  w.Key("sequence").Int(r.Sequence);
  w.Key("version").String(r.Version);
  w.Key("packages").BeginObject();
  for (const auto& [platform, p] : r.Packages) {
    w.Key(platform).BeginObject();
    w.Key("url").String(p.URL);
    w.Key("sha256").String(p.SHA256);
    w.Key("size").Int(p.Size);
    if (with_index && p.Index) {
      w.Key("index").BeginObject();
      w.Key("url").String(p.Index->URL);
      w.Key("sha256").String(p.Index->SHA256);
      w.Key("size").Int(p.Index->Size);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
}

}  // namespace

void WriteRelease(json::Writer& w, const Release& r) { WriteReleaseWith(w, r, false); }

void WriteReleasePayload(json::Writer& w, const Release& r) { WriteReleaseWith(w, r, true); }

}  // namespace glv::records
