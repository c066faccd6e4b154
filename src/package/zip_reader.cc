// Zip reading over zlib's raw inflate. The central directory is the only index trusted: local
// headers are read just far enough to find where an entry's data starts, and the sizes and
// CRC-32 that the stream checks against are the central directory's.
#include "package/zip_reader.h"

#include <gcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "package/zip_format.h"
#include "release/gcrypt_init.h"

namespace glv::package {
namespace {

constexpr uint64_t kLocalHeaderLen = 30;
constexpr uint64_t kCentralHeaderLen = 46;
constexpr uint64_t kEndLen = 22;
constexpr uint64_t kEnd64Len = 56;
constexpr uint64_t kEnd64LocatorLen = 20;
constexpr uint64_t kMaxCommentLen = 65535;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

// Large enough that a package of big files costs few system calls; fixed whatever the entry.
constexpr size_t kInputBufferSize = 256 * 1024;
// The central directory is read through a window of this size.
constexpr size_t kDirectoryWindow = 64 * 1024;

uint16_t Le16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t Le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
uint64_t Le64(const char* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// True when [offset, offset + length) lies within [0, limit), without overflow.
bool Within(uint64_t offset, uint64_t length, uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

Error Corrupt(std::string_view what) { return Error("zip: " + std::string(what)); }

Error EntryError(const std::string& name, std::string_view what) {
  return Error("zip entry " + name + ": " + std::string(what));
}

// Reads exactly `n` bytes at `offset`; callers have already checked the range against the
// file size, so a short read means the file shrank underneath us.
Status ReadFull(platform::ReadFile& file, uint64_t offset, char* buffer, size_t n) {
  while (n > 0) {
    GLV_ASSIGN_OR_RETURN(size_t got, file.ReadAt(static_cast<int64_t>(offset), buffer, n));
    if (got == 0) return Corrupt("unexpected end of file");
    offset += got;
    buffer += got;
    n -= got;
  }
  return OkStatus();
}

// Sequential reads of the central directory through one fixed window, so that a directory
// of many entries costs few reads and no more memory than its largest header.
class DirectoryCursor {
 public:
  DirectoryCursor(platform::ReadFile& file, uint64_t end) : file_(file), end_(end) {}

  // The `n` bytes at `offset`; the caller has checked that they end by `end`.
  Result<const char*> Fetch(uint64_t offset, size_t n) {
    if (offset < start_ || offset - start_ + n > window_.size()) {
      size_t want = static_cast<size_t>(
          std::min<uint64_t>(std::max<uint64_t>(n, kDirectoryWindow), end_ - offset));
      window_.resize(want);
      GLV_TRY(ReadFull(file_, offset, window_.data(), want));
      start_ = offset;
    }
    return window_.data() + (offset - start_);
  }

 private:
  platform::ReadFile& file_;
  uint64_t end_;
  uint64_t start_ = 0;
  std::string window_;
};

// Applies a zip64 extended-information extra field: each value that is saturated in the
// fixed header is taken, in this order, from the field.
Status ApplyZip64Extra(ZipEntry& entry, std::string_view extra, bool size_saturated,
                       bool compressed_saturated, bool offset_saturated) {
  while (extra.size() >= 4) {
    uint16_t id = Le16(extra.data());
    uint16_t len = Le16(extra.data() + 2);
    extra.remove_prefix(4);
    if (len > extra.size()) break;  // a malformed trailing field; there is nothing to take
    std::string_view field = extra.substr(0, len);
    extra.remove_prefix(len);
    if (id != zip::kZip64ExtraId) continue;
    auto take = [&field](uint64_t* out) {
      if (field.size() < 8) return false;
      *out = Le64(field.data());
      field.remove_prefix(8);
      return true;
    };
    if ((size_saturated && !take(&entry.size)) ||
        (compressed_saturated && !take(&entry.compressed_size)) ||
        (offset_saturated && !take(&entry.local_header_offset))) {
      return Corrupt("bad zip64 extra field");
    }
    return OkStatus();
  }
  return OkStatus();
}

// The CRC-32 that zip records. zlib's, a table walk, was nine tenths of the instructions that
// extracting a package of stored entries runs outside the kernel; libgcrypt's (GCRY_MD_CRC32:
// the same polynomial, bit order and final inversion) folds the data with the processor's
// carry-less multiply, in a tenth of the instructions and a third to half of the time. zlib's
// stays for a libgcrypt that refuses the algorithm (FIPS mode).
class Crc32 {
 public:
  Crc32() {
    if (!release::InitGcrypt() || gcry_md_open(&hash_, GCRY_MD_CRC32, 0) != 0) hash_ = nullptr;
  }
  ~Crc32() { gcry_md_close(hash_); }
  Crc32(const Crc32&) = delete;
  Crc32& operator=(const Crc32&) = delete;

  void Update(const char* data, size_t n) {
    if (hash_ != nullptr) {
      gcry_md_write(hash_, data, n);
    } else {
      zlib_crc_ = crc32(zlib_crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
    }
  }

  uint32_t Value() {
    if (hash_ == nullptr) return static_cast<uint32_t>(zlib_crc_);
    // libgcrypt gives the CRC as four bytes, most significant first.
    const unsigned char* b = gcry_md_read(hash_, GCRY_MD_CRC32);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
  }

 private:
  gcry_md_hd_t hash_ = nullptr;
  uLong zlib_crc_ = crc32(0L, Z_NULL, 0);
};

class ZipEntryStream final : public EntryStream {
 public:
  ZipEntryStream(platform::ReadFile& file, const ZipEntry& entry, uint64_t data_offset)
      : file_(file),
        name_(entry.name),
        method_(entry.method),
        size_(entry.size),
        expected_crc_(entry.crc32),
        check_crc_((entry.flags & kFlagDataDescriptor) != 0 || entry.crc32 != 0),
        in_offset_(data_offset),
        in_left_(entry.compressed_size) {}

  ~ZipEntryStream() override {
    if (inflating_) inflateEnd(&zs_);
  }

  Status Init() {
    if (method_ != zip::kMethodDeflate) return OkStatus();
    input_.reset(new char[kInputBufferSize]);
    std::memset(&zs_, 0, sizeof zs_);
    // Negative window bits: raw deflate data, no zlib header or trailer.
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) {
      return EntryError(name_, "cannot start inflate");
    }
    inflating_ = true;
    return OkStatus();
  }

  Result<size_t> Read(char* buffer, size_t n) override {
    if (failed_) return *failed_;
    if (done_ || n == 0) return size_t{0};
    // Keeps every count within zlib's and crc32's 32-bit lengths.
    n = std::min<size_t>(n, size_t{1} << 30);
    Result<size_t> got =
        method_ == zip::kMethodStored ? ReadStored(buffer, n) : ReadDeflated(buffer, n);
    if (!got.ok()) {
      failed_ = got.error();
      return got;
    }
    if (*got == 0) {
      Status end = Finish();
      if (!end.ok()) {
        failed_ = end.error();
        return end.error();
      }
      return size_t{0};
    }
    // Checked before the bytes are handed out, so a caller never sees data past the size.
    if (*got > size_ - produced_) {
      failed_ = EntryError(name_, "data is longer than its declared size");
      return *failed_;
    }
    produced_ += *got;
    crc_.Update(buffer, *got);
    return got;
  }

 private:
  Result<size_t> ReadStored(char* buffer, size_t n) {
    if (in_left_ == 0) return size_t{0};
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, in_left_));
    GLV_ASSIGN_OR_RETURN(size_t got, file_.ReadAt(static_cast<int64_t>(in_offset_), buffer, want));
    if (got == 0) return Corrupt("unexpected end of file");
    in_offset_ += got;
    in_left_ -= got;
    return got;
  }

  Result<size_t> ReadDeflated(char* buffer, size_t n) {
    if (stream_end_) return size_t{0};
    zs_.next_out = reinterpret_cast<Bytef*>(buffer);
    zs_.avail_out = static_cast<uInt>(n);
    for (;;) {
      if (zs_.avail_in == 0 && in_left_ > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kInputBufferSize, in_left_));
        GLV_ASSIGN_OR_RETURN(size_t got,
                             file_.ReadAt(static_cast<int64_t>(in_offset_), input_.get(), want));
        if (got == 0) return Corrupt("unexpected end of file");
        in_offset_ += got;
        in_left_ -= got;
        zs_.next_in = reinterpret_cast<Bytef*>(input_.get());
        zs_.avail_in = static_cast<uInt>(got);
      }
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t produced = n - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        stream_end_ = true;
        return produced;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return EntryError(name_, std::string("invalid compressed data: ") +
                                     (zs_.msg != nullptr ? zs_.msg : "inflate failed"));
      }
      if (produced > 0) return produced;
      // No output and no more input: the compressed data stops before its end marker.
      if (zs_.avail_in == 0 && in_left_ == 0) {
        return EntryError(name_, "compressed data ends unexpectedly");
      }
    }
  }

  Status Finish() {
    done_ = true;
    if (produced_ < size_) return EntryError(name_, "data is shorter than its declared size");
    if (check_crc_ && crc_.Value() != expected_crc_) return EntryError(name_, "checksum mismatch");
    return OkStatus();
  }

  platform::ReadFile& file_;
  std::string name_;
  uint16_t method_;
  uint64_t size_;
  uint32_t expected_crc_;
  bool check_crc_;
  uint64_t in_offset_;
  uint64_t in_left_;

  uint64_t produced_ = 0;
  Crc32 crc_;
  bool done_ = false;
  std::optional<Error> failed_;

  z_stream zs_;
  bool inflating_ = false;
  bool stream_end_ = false;
  std::unique_ptr<char[]> input_;
};

}  // namespace

void DeriveMode(ZipEntry& entry) {
  switch (entry.host) {
    case 0:     // MS-DOS
    case 11:    // NTFS
    case 14: {  // VFAT
      uint32_t attributes = entry.external_attributes & 0xff;
      if (attributes & 0x10) {
        entry.kind = EntryKind::kDirectory;
        entry.permission = 0777;
      } else {
        entry.kind = EntryKind::kFile;
        entry.permission = 0666;
      }
      if (attributes & 0x01) entry.permission &= ~0222u;
      break;
    }
    case 3:     // Unix
    case 19: {  // OS X
      uint32_t mode = entry.external_attributes >> 16;
      entry.permission = mode & 0777;
      switch (mode & 0xf000) {
        case 0x4000:
          entry.kind = EntryKind::kDirectory;
          break;
        case 0xa000:
          entry.kind = EntryKind::kSymlink;
          break;
        case 0x1000:
          entry.kind = EntryKind::kNamedPipe;
          break;
        case 0x2000:
          entry.kind = EntryKind::kCharDevice;
          break;
        case 0x6000:
          entry.kind = EntryKind::kBlockDevice;
          break;
        case 0xc000:
          entry.kind = EntryKind::kSocket;
          break;
        default:
          entry.kind = EntryKind::kFile;
          break;
      }
      break;
    }
    default:
      entry.kind = EntryKind::kFile;
      entry.permission = 0;
      break;
  }
  // A trailing slash marks a directory whatever the host wrote; it does not turn a link or
  // a special file into one.
  if (!entry.name.empty() && entry.name.back() == '/' && entry.kind == EntryKind::kFile) {
    entry.kind = EntryKind::kDirectory;
  }
}

Result<std::unique_ptr<ZipReader>> ZipReader::Open(platform::FileSystem& fs,
                                                   const std::string& path) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> file, fs.OpenRead(path));
  return FromFile(std::move(file), path);
}

Result<std::unique_ptr<ZipReader>> ZipReader::FromFile(std::unique_ptr<platform::ReadFile> file,
                                                       std::string path) {
  std::unique_ptr<ZipReader> reader(new ZipReader(std::move(file), std::move(path)));
  GLV_TRY(reader->ReadDirectory());
  return reader;
}

Status ZipReader::ReadDirectory() {
  GLV_ASSIGN_OR_RETURN(int64_t size, file_->Size());
  if (size < 0) return Corrupt("not a valid zip file");
  file_size_ = static_cast<uint64_t>(size);
  if (file_size_ < kEndLen) return Corrupt("not a valid zip file");

  // The end record sits in the last 22 bytes plus at most a 65535-byte comment. The last
  // signature whose comment fits in the file is the one that counts.
  uint64_t tail_len = std::min(file_size_, kEndLen + kMaxCommentLen);
  uint64_t tail_start = file_size_ - tail_len;
  std::string tail(static_cast<size_t>(tail_len), '\0');
  GLV_TRY(ReadFull(*file_, tail_start, tail.data(), tail.size()));
  std::optional<uint64_t> end_at;
  for (uint64_t i = tail_len - kEndLen + 1; i-- > 0;) {
    const char* p = tail.data() + i;
    if (Le32(p) == zip::kEndSignature && i + kEndLen + Le16(p + 20) <= tail_len) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return Corrupt("not a valid zip file");
  const char* end = tail.data() + *end_at;
  uint64_t end_offset = tail_start + *end_at;
  uint64_t count = Le16(end + 10);
  uint64_t directory_size = Le32(end + 12);
  uint64_t directory_offset = Le32(end + 16);
  uint64_t directory_limit = end_offset;  // where the central directory must have ended

  if (count == 0xffff || directory_size == 0xffffffff || directory_offset == 0xffffffff) {
    // Saturated fields point to the zip64 end record through the locator just before.
    if (end_offset >= kEnd64LocatorLen) {
      uint64_t locator_offset = end_offset - kEnd64LocatorLen;
      char locator[kEnd64LocatorLen];
      GLV_TRY(ReadFull(*file_, locator_offset, locator, sizeof locator));
      if (Le32(locator) == zip::kEnd64LocatorSignature) {
        uint64_t record_offset = Le64(locator + 8);
        if (!Within(record_offset, kEnd64Len, locator_offset)) {
          return Corrupt("zip64 end record is outside the file");
        }
        char record[kEnd64Len];
        GLV_TRY(ReadFull(*file_, record_offset, record, sizeof record));
        if (Le32(record) != zip::kEnd64Signature) return Corrupt("bad zip64 end record");
        count = Le64(record + 32);
        directory_size = Le64(record + 40);
        directory_offset = Le64(record + 48);
        directory_limit = record_offset;
      }
    }
  }

  if (!Within(directory_offset, directory_size, directory_limit)) {
    return Corrupt("central directory is outside the file");
  }
  // Every header takes at least 46 bytes; a larger count cannot be true, and checking it
  // first keeps a lying count from reserving memory.
  if (count > directory_size / kCentralHeaderLen) {
    return Corrupt("central directory is truncated");
  }
  directory_offset_ = directory_offset;
  entries_.reserve(static_cast<size_t>(count));

  const uint64_t directory_end = directory_offset + directory_size;
  DirectoryCursor cursor(*file_, directory_end);
  uint64_t at = directory_offset;
  for (uint64_t k = 0; k < count; ++k) {
    if (!Within(at, kCentralHeaderLen, directory_end)) {
      return Corrupt("central directory is truncated");
    }
    GLV_ASSIGN_OR_RETURN(const char* h, cursor.Fetch(at, kCentralHeaderLen));
    if (Le32(h) != zip::kCentralHeaderSignature) return Corrupt("bad central directory header");
    ZipEntry entry;
    entry.host = static_cast<uint8_t>(Le16(h + 4) >> 8);
    entry.flags = Le16(h + 8);
    entry.method = Le16(h + 10);
    entry.crc32 = Le32(h + 16);
    entry.compressed_size = Le32(h + 20);
    entry.size = Le32(h + 24);
    uint64_t name_len = Le16(h + 28);
    uint64_t extra_len = Le16(h + 30);
    uint64_t comment_len = Le16(h + 32);
    entry.external_attributes = Le32(h + 38);
    entry.local_header_offset = Le32(h + 42);
    const bool size_saturated = entry.size == 0xffffffff;
    const bool compressed_saturated = entry.compressed_size == 0xffffffff;
    const bool offset_saturated = entry.local_header_offset == 0xffffffff;

    uint64_t variable_len = name_len + extra_len + comment_len;
    if (!Within(at + kCentralHeaderLen, variable_len, directory_end)) {
      return Corrupt("central directory is truncated");
    }
    if (name_len + extra_len > 0) {
      GLV_ASSIGN_OR_RETURN(const char* v, cursor.Fetch(at + kCentralHeaderLen,
                                                       static_cast<size_t>(name_len + extra_len)));
      entry.name.assign(v, static_cast<size_t>(name_len));
      if (size_saturated || compressed_saturated || offset_saturated) {
        GLV_TRY(ApplyZip64Extra(entry,
                                std::string_view(v + name_len, static_cast<size_t>(extra_len)),
                                size_saturated, compressed_saturated, offset_saturated));
      }
    }
    DeriveMode(entry);
    entries_.push_back(std::move(entry));
    at += kCentralHeaderLen + variable_len;
  }
  return OkStatus();
}

Result<std::unique_ptr<EntryStream>> ZipReader::OpenEntry(size_t index) {
  assert(index < entries_.size());
  const ZipEntry& entry = entries_[index];
  if (entry.flags & kFlagEncrypted) {
    return EntryError(entry.name, "encrypted entries are not supported");
  }
  if (entry.method != zip::kMethodStored && entry.method != zip::kMethodDeflate) {
    return EntryError(entry.name, "unsupported compression method " + std::to_string(entry.method));
  }
  // Entry data lies before the central directory; nothing of an entry may reach into it.
  if (!Within(entry.local_header_offset, kLocalHeaderLen, directory_offset_)) {
    return EntryError(entry.name, "local header is outside the archive");
  }
  char local[kLocalHeaderLen];
  GLV_TRY(ReadFull(*file_, entry.local_header_offset, local, sizeof local));
  if (Le32(local) != zip::kLocalHeaderSignature) return EntryError(entry.name, "bad local header");
  uint64_t data_offset =
      entry.local_header_offset + kLocalHeaderLen + Le16(local + 26) + Le16(local + 28);
  if (!Within(data_offset, entry.compressed_size, directory_offset_)) {
    return EntryError(entry.name, "data is outside the archive");
  }
  auto stream = std::make_unique<ZipEntryStream>(*file_, entry, data_offset);
  GLV_TRY(stream->Init());
  return std::unique_ptr<EntryStream>(std::move(stream));
}

}  // namespace glv::package
