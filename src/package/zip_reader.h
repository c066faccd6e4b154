// A zip archive reader over zlib: the central directory (zip64 included), each entry's stored
// name, declared size and mode, and a content stream that checks length and CRC-32 as it is
// read. Every offset and length taken from the file is checked against the file before use,
// so a truncated or hostile archive yields an error, never a read outside the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace glv::package {

// What an entry is, from its host system, external attributes and name.
enum class EntryKind {
  kFile,
  kDirectory,
  kSymlink,
  kNamedPipe,
  kCharDevice,
  kBlockDevice,
  kSocket,
};

struct ZipEntry {
  std::string name;              // the stored bytes, unconverted
  uint64_t size = 0;             // declared uncompressed size (the zip64 value where present)
  uint64_t compressed_size = 0;  // bytes of stored or compressed data after the local header
  uint64_t local_header_offset = 0;
  uint32_t crc32 = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint8_t host = 0;  // upper byte of version-made-by
  uint32_t external_attributes = 0;
  EntryKind kind = EntryKind::kFile;
  uint32_t permission = 0;  // permission bits, 0777 at most
};

// Derives an entry's kind and permission from its host system, external attributes and name:
// MS-DOS, NTFS and VFAT use the attribute byte; Unix and OS X the mode in the upper 16 bits;
// any other host gives a file with permission 0. A name ending in "/" makes a plain file a
// directory.
void DeriveMode(ZipEntry& entry);

// The decompressed content of one entry. Read() fails when the data runs past the declared
// size, ends before it, or (at the end) does not match the recorded CRC-32; it returns 0 only
// once the whole entry has been read and checked. Memory use is fixed, whatever the entry's
// size.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  virtual Result<size_t> Read(char* buffer, size_t n) = 0;
};

class ZipReader {
 public:
  // Opens `path` and reads its whole central directory. Errors: the file system's, or a
  // message naming what is wrong with the archive.
  [[nodiscard]] static Result<std::unique_ptr<ZipReader>> Open(platform::FileSystem& fs,
                                                               const std::string& path);
  // Reads an archive from an already opened file, which the reader then owns.
  [[nodiscard]] static Result<std::unique_ptr<ZipReader>> FromFile(
      std::unique_ptr<platform::ReadFile> file, std::string path);

  // The entries in central directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Opens the content of entries()[index]. Fails for an encrypted entry, a compression
  // method other than stored or deflate, or a local header or data outside the archive.
  // The stream reads through this reader's file: the reader must outlive it.
  [[nodiscard]] Result<std::unique_ptr<EntryStream>> OpenEntry(size_t index);

 private:
  ZipReader(std::unique_ptr<platform::ReadFile> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  Status ReadDirectory();

  std::unique_ptr<platform::ReadFile> file_;
  std::string path_;
  uint64_t file_size_ = 0;
  uint64_t directory_offset_ = 0;  // entry data must lie before the central directory
  std::vector<ZipEntry> entries_;
};

}  // namespace glv::package
