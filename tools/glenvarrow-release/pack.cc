// Deterministic zip writing over zlib. Each local header is written with its sizes and CRC-32
// left open and patched once the entry's data is written, so a file is read once and never
// held in memory, and no data descriptors are needed.
#include "pack.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/text.h"
#include "package/zip_format.h"
#include "publisher/publisher.h"
#include "seed_scan.h"
#include "updater_trust.h"

namespace glv::pack {
namespace {

namespace zip = package::zip;

constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kVersion20 = 20;  // deflate
constexpr uint16_t kVersion45 = 45;  // zip64
constexpr uint16_t kHostUnix = 3;
constexpr uint32_t kUnixRegularFile = 0100000;
// 1980-01-01 00:00, the first moment MS-DOS dates can hold.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint64_t kMax32 = 0xffffffff;
constexpr uint64_t kMax16 = 0xffff;
constexpr size_t kBufferSize = 256 * 1024;

void Put16(std::string& out, uint64_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, uint64_t v) {
  Put16(out, v & 0xffff);
  Put16(out, (v >> 16) & 0xffff);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, v & kMax32);
  Put32(out, v >> 32);
}

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// What ends the line of a file refused for holding a private key.
constexpr std::string_view kNoKeys = "; a package must never hold a private key";

// Finds a PEM private key in a stream of chunks: "-----BEGIN ", a label that ends in
// "PRIVATE KEY", "-----", a line break, then the key's own text (at least 16 Base64
// characters, or the "Proc-Type:" header of an encrypted key). A match may straddle chunks.
class PemKeyScanner {
 public:
  // Whether a key was found in what has been fed so far.
  bool Feed(const char* data, size_t n) {
    if (found_) return true;
    text_.append(data, n);
    size_t keep_from = text_.size() > kLongest ? text_.size() - kLongest : 0;
    for (size_t at = text_.find(kBegin); at != std::string::npos; at = text_.find(kBegin, at + 1)) {
      const Match match = MatchAt(at);
      if (match == Match::kKey) return found_ = true;
      if (match == Match::kUndecided) {
        keep_from = std::min(keep_from, at);
        break;
      }
    }
    text_.erase(0, keep_from);
    return false;
  }

 private:
  enum class Match { kKey, kNone, kUndecided };
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kLabelEnd = "PRIVATE KEY-----";
  static constexpr size_t kLongestLabel = 40;
  static constexpr size_t kBodyChars = 16;
  // More than a match can span: what is kept of a chunk for the next one.
  static constexpr size_t kLongest = 128;

  static bool IsLabel(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
  }
  static bool IsBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  }

  Match MatchAt(size_t at) const {
    const std::string_view rest = std::string_view(text_).substr(at + kBegin.size());
    const size_t end = rest.find("-----");
    if (end == std::string_view::npos) {
      return rest.size() < kLongestLabel + kLabelEnd.size() ? Match::kUndecided : Match::kNone;
    }
    const std::string_view label = rest.substr(0, end + 5);
    if (label.size() > kLongestLabel + 5 || !label.ends_with(kLabelEnd) ||
        !std::all_of(label.begin(), label.end() - 5, IsLabel)) {
      return Match::kNone;
    }
    std::string_view body = rest.substr(label.size());
    if (!body.empty() && body[0] == '\r') body.remove_prefix(1);
    if (body.empty()) return Match::kUndecided;
    if (body[0] != '\n') return Match::kNone;
    body.remove_prefix(1);
    // An encrypted key of the older form opens with its headers.
    constexpr std::string_view kProcType = "Proc-Type:";
    if (body.starts_with(kProcType)) return Match::kKey;
    if (body.size() < kProcType.size() && kProcType.starts_with(body)) return Match::kUndecided;
    for (size_t i = 0; i < kBodyChars; ++i) {
      if (i == body.size()) return Match::kUndecided;
      if (!IsBase64(body[i])) return Match::kNone;
    }
    return Match::kKey;
  }

  std::string text_;
  bool found_ = false;
};

// A listed file of the build, open for reading.
class InputStream {
 public:
  // Opens `file.path` without following a link at its end, and without blocking on a pipe
  // put in its place, and checks that what is open is the regular file that was listed.
  static Result<InputStream> Open(const InputFile& file) {
    GLV_ASSIGN_OR_RETURN(publisher::OpenedEntry opened, publisher::OpenNoFollow(file.path));
    if (opened.info.kind == publisher::EntryKind::kLink) {
      return Error(file.path + ": replaced by a symbolic link since the build was listed");
    }
    // A link higher up the path is followed, but then leads to another file than the one
    // listed; a hard link to the same file is that file.
    if (opened.info.kind != publisher::EntryKind::kFile || opened.info.device != file.device ||
        opened.info.inode != file.inode) {
      return Error(file.path + ": replaced since the build was listed");
    }
    // The zip64 choice is made from the listed size.
    if (opened.info.size != file.size) {
      return Error(file.path + ": changed since the build was listed");
    }
    return InputStream(std::move(opened.file));
  }

  Result<size_t> Read(char* buffer, size_t n) { return file_->Read(buffer, n); }

 private:
  explicit InputStream(std::unique_ptr<platform::ReadFile> file) : file_(std::move(file)) {}
  std::unique_ptr<platform::ReadFile> file_;
};

// The output file, written at its end and patched at earlier offsets.
class Output {
 public:
  static Result<Output> Create(const std::string& path) {
    GLV_ASSIGN_OR_RETURN(std::unique_ptr<publisher::OutputFile> file,
                         publisher::CreateOutputFile(path));
    return Output(std::move(file));
  }

  uint64_t offset() const { return offset_; }

  Status Append(const char* data, size_t n) {
    GLV_TRY(file_->Append(data, n));
    offset_ += n;
    return OkStatus();
  }
  Status Append(const std::string& bytes) { return Append(bytes.data(), bytes.size()); }

  Status Patch(uint64_t at, const std::string& bytes) {
    return file_->WriteAt(at, bytes.data(), bytes.size());
  }

  Status Close() { return file_->Close(); }

 private:
  explicit Output(std::unique_ptr<publisher::OutputFile> file) : file_(std::move(file)) {}
  std::unique_ptr<publisher::OutputFile> file_;
  uint64_t offset_ = 0;
};

struct Written {
  uint16_t method = zip::kMethodDeflate;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  uint64_t offset = 0;  // of the local header
};

class Deflater {
 public:
  Deflater() {
    std::memset(&zs_, 0, sizeof zs_);
    // Raw deflate (negative window bits), the form zip entries hold; fixed settings, so the
    // same zlib turns the same bytes into the same stream.
    ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  bool ok() const { return ok_; }
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_;
  bool ok_ = false;
};

// Deflates (or, for `stored`, copies) `file` into `out` after its local header, whose size
// fields are then filled in.
Result<Written> WriteEntry(const InputFile& file, bool stored, Output& out, char* in_buffer,
                           char* out_buffer, SeedFinder* seed) {
  Written w;
  w.offset = out.offset();
  w.method = stored ? zip::kMethodStored : zip::kMethodDeflate;
  const bool name_utf8 = !IsAscii(file.name);
  // zip64 when the file, or the worst that deflate can make of it, needs more than 32 bits.
  const bool zip64 = file.size >= kMax32 || (!stored && deflateBound(nullptr, file.size) >= kMax32);

  std::string local;
  Put32(local, zip::kLocalHeaderSignature);
  Put16(local, zip64 ? kVersion45 : kVersion20);
  Put16(local, name_utf8 ? kFlagUtf8 : 0);
  Put16(local, w.method);
  Put16(local, kDosTime);
  Put16(local, kDosDate);
  const size_t fields_at = local.size();  // CRC-32, compressed size, size: patched below
  Put32(local, 0);
  Put32(local, zip64 ? kMax32 : 0);
  Put32(local, zip64 ? kMax32 : 0);
  Put16(local, file.name.size());
  Put16(local, zip64 ? 20 : 0);
  local += file.name;
  const size_t extra_at = local.size();
  if (zip64) {
    Put16(local, zip::kZip64ExtraId);
    Put16(local, 16);
    Put64(local, 0);
    Put64(local, 0);
  }
  GLV_TRY(out.Append(local));

  Deflater deflater;
  if (!deflater.ok()) return Error("cannot start deflate");
  z_stream& zs = deflater.stream();
  GLV_ASSIGN_OR_RETURN(InputStream in, InputStream::Open(file));
  PemKeyScanner keys;
  uLong crc = crc32(0L, Z_NULL, 0);
  bool end_of_input = false;
  for (;;) {
    if (zs.avail_in == 0 && !end_of_input) {
      GLV_ASSIGN_OR_RETURN(size_t got, in.Read(in_buffer, kBufferSize));
      end_of_input = got == 0;
      if (seed != nullptr) {
        if (const std::string_view form = seed->Feed(in_buffer, got); !form.empty()) {
          return Error(Quote(file.name) + ": holds the private key given with --key (as " +
                       std::string(form) + ")" + std::string(kNoKeys));
        }
      }
      if (keys.Feed(in_buffer, got)) {
        return Error(Quote(file.name) + ": holds a PEM private key" + std::string(kNoKeys));
      }
      crc = crc32(crc, reinterpret_cast<const Bytef*>(in_buffer), static_cast<uInt>(got));
      w.size += got;
      zs.next_in = reinterpret_cast<Bytef*>(in_buffer);
      zs.avail_in = static_cast<uInt>(got);
      if (stored) {
        GLV_TRY(out.Append(in_buffer, got));
        w.compressed_size += got;
        zs.avail_in = 0;
        if (end_of_input) break;
        continue;
      }
    }
    zs.next_out = reinterpret_cast<Bytef*>(out_buffer);
    zs.avail_out = static_cast<uInt>(kBufferSize);
    const int rc = deflate(&zs, end_of_input ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return Error("deflate failed for " + file.path);
    const size_t produced = kBufferSize - zs.avail_out;
    GLV_TRY(out.Append(out_buffer, produced));
    w.compressed_size += produced;
    if (rc == Z_STREAM_END) break;
  }
  w.crc = static_cast<uint32_t>(crc);
  // The zip64 choice was made from the listed size.
  if (w.size != file.size) return Error(file.path + ": changed while it was packed");

  std::string fields;
  Put32(fields, w.crc);
  Put32(fields, zip64 ? kMax32 : w.compressed_size);
  Put32(fields, zip64 ? kMax32 : w.size);
  GLV_TRY(out.Patch(w.offset + fields_at, fields));
  if (zip64) {
    std::string sizes;
    Put64(sizes, w.size);
    Put64(sizes, w.compressed_size);
    GLV_TRY(out.Patch(w.offset + extra_at + 4, sizes));
  }
  return w;
}

std::string CentralHeader(const InputFile& file, const Written& w) {
  const bool size64 = w.size >= kMax32;
  const bool compressed64 = w.compressed_size >= kMax32;
  const bool offset64 = w.offset >= kMax32;
  std::string extra;
  if (size64 || compressed64 || offset64) {
    std::string values;
    if (size64) Put64(values, w.size);
    if (compressed64) Put64(values, w.compressed_size);
    if (offset64) Put64(values, w.offset);
    Put16(extra, zip::kZip64ExtraId);
    Put16(extra, values.size());
    extra += values;
  }
  const uint16_t version = extra.empty() ? kVersion20 : kVersion45;
  std::string h;
  Put32(h, zip::kCentralHeaderSignature);
  Put16(h, (kHostUnix << 8) | version);
  Put16(h, version);
  Put16(h, IsAscii(file.name) ? 0 : kFlagUtf8);
  Put16(h, w.method);
  Put16(h, kDosTime);
  Put16(h, kDosDate);
  Put32(h, w.crc);
  Put32(h, compressed64 ? kMax32 : w.compressed_size);
  Put32(h, size64 ? kMax32 : w.size);
  Put16(h, file.name.size());
  Put16(h, extra.size());
  Put16(h, 0);  // comment
  Put16(h, 0);  // disk
  Put16(h, 0);  // internal attributes
  Put32(h, (kUnixRegularFile | (file.permission & 0777)) << 16);
  Put32(h, offset64 ? kMax32 : w.offset);
  return h + file.name + extra;
}

std::string EndRecords(uint64_t count, uint64_t directory_offset, uint64_t directory_size) {
  std::string end;
  const bool zip64 = count >= kMax16 || directory_offset >= kMax32 || directory_size >= kMax32;
  if (zip64) {
    const uint64_t record_offset = directory_offset + directory_size;
    Put32(end, zip::kEnd64Signature);
    Put64(end, 44);  // the record's length after this field
    Put16(end, (kHostUnix << 8) | kVersion45);
    Put16(end, kVersion45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, count);
    Put64(end, count);
    Put64(end, directory_size);
    Put64(end, directory_offset);
    Put32(end, zip::kEnd64LocatorSignature);
    Put32(end, 0);
    Put64(end, record_offset);
    Put32(end, 1);
  }
  Put32(end, zip::kEndSignature);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, zip64 ? kMax16 : count);
  Put16(end, zip64 ? kMax16 : count);
  Put32(end, zip64 ? kMax32 : directory_size);
  Put32(end, zip64 ? kMax32 : directory_offset);
  Put16(end, 0);  // comment
  return end;
}

}  // namespace

Result<std::vector<InputFile>> ListGameBuild(const std::string& dir) {
  GLV_ASSIGN_OR_RETURN(const std::vector<publisher::TreeEntry> entries, publisher::ListTree(dir));
  std::vector<InputFile> files;
  std::vector<std::string> refused;
  for (const publisher::TreeEntry& entry : entries) {
    const publisher::EntryInfo& info = entry.info;
    if (info.kind == publisher::EntryKind::kDirectory) continue;
    if (info.kind == publisher::EntryKind::kLink) {
      refused.push_back(Quote(entry.name) +
                        ": a symbolic link; a package holds regular files only");
    } else if (info.kind != publisher::EntryKind::kFile) {
      refused.push_back(Quote(entry.name) +
                        ": not a regular file; a package holds regular files only");
    } else {
      files.push_back(
          {entry.name, entry.path, info.size, info.permission, info.device, info.inode});
    }
  }
  if (!refused.empty()) {
    std::sort(refused.begin(), refused.end());
    std::string message = "the game build holds files that cannot be packed:";
    for (const std::string& line : refused) message += "\n" + line;
    return Error(message);
  }
  std::sort(files.begin(), files.end(),
            [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
  return files;
}

Status RefuseKeyFile(const std::vector<InputFile>& files, const std::string& key) {
  // The key file itself, wherever links lead, by the identity that the listing recorded.
  GLV_ASSIGN_OR_RETURN(const std::string resolved, platform::RealFileSystem().Resolve(key));
  GLV_ASSIGN_OR_RETURN(const publisher::OpenedEntry opened, publisher::OpenNoFollow(resolved));
  for (const InputFile& file : files) {
    if (file.device == opened.info.device && file.inode == opened.info.inode) {
      return Error(Quote(file.name) + ": the signing key given with --key" + std::string(kNoKeys));
    }
  }
  return OkStatus();
}

Status CheckBuildUpdater(const std::vector<InputFile>& files, std::string_view signing,
                         std::string_view next) {
  const auto updater = std::find_if(files.begin(), files.end(), [](const InputFile& file) {
    return file.name == "GlenvarrowUpdater.exe";
  });
  if (updater == files.end()) return OkStatus();
  constexpr std::string_view kWhat = "the GlenvarrowUpdater.exe in this build";
  GLV_ASSIGN_OR_RETURN(InputStream in, InputStream::Open(*updater));
  GLV_ASSIGN_OR_RETURN(
      const std::optional<UpdaterTrust> trust,
      ReadUpdaterTrust([&](char* buffer, size_t n) { return in.Read(buffer, n); }));
  if (!trust) {
    return Error(std::string(kWhat) + " is " + std::string(kNotAnUpdater) +
                 ": players who install it could never take another update");
  }
  return CheckUpdaterTrust(*trust, kWhat, signing, next);
}

Status WriteZip(const std::vector<InputFile>& files, const std::string& out_path,
                std::string_view seed, const ZipOptions& options) {
  GLV_ASSIGN_OR_RETURN(Output out, Output::Create(out_path));
  auto in_buffer = std::make_unique<char[]>(kBufferSize);
  auto out_buffer = std::make_unique<char[]>(kBufferSize);
  std::optional<SeedFinder> finder;
  if (!seed.empty()) finder.emplace(seed);
  std::string directory;
  for (const InputFile& file : files) {
    if (finder) finder->Reset();
    const bool stored = options.store_pack && file.name == kPackFileName;
    GLV_ASSIGN_OR_RETURN(const Written w,
                         WriteEntry(file, stored, out, in_buffer.get(), out_buffer.get(),
                                    finder ? &*finder : nullptr));
    directory += CentralHeader(file, w);
  }
  const uint64_t directory_offset = out.offset();
  GLV_TRY(out.Append(directory));
  GLV_TRY(out.Append(EndRecords(files.size(), directory_offset, directory.size())));
  return out.Close();
}

}  // namespace glv::pack
