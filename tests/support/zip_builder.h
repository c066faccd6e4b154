// A small zip writer for tests. Besides ordinary archives it writes the hostile and broken
// ones a reader must survive: any name bytes, host byte and external attributes, declared
// sizes and CRCs that lie, data descriptors, zip64 records, and raw bytes to patch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glv::testing {

inline constexpr uint8_t kHostMsDos = 0;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostNtfs = 11;

// Unix external attributes: the mode in the upper 16 bits.
constexpr uint32_t UnixAttributes(uint32_t mode) { return mode << 16; }

struct ZipFile {
  std::string name;
  std::string data;                // the entry's content, before compression
  bool deflate = false;            // compress `data` with raw deflate (method 8); else stored
  std::optional<uint16_t> method;  // written instead of 0/8, data left as it is
  uint8_t host = kHostUnix;
  uint32_t external = UnixAttributes(0100644);
  uint16_t flags = 0;  // bit 3 writes a data descriptor after the data
  // Values written in the headers instead of the true ones.
  std::optional<uint64_t> declared_size;
  std::optional<uint64_t> compressed_size;
  std::optional<uint32_t> crc;
  std::optional<uint64_t> local_offset;  // in the central directory only
  bool zip64 = false;                    // sizes and offset go in zip64 extra fields
};

struct ZipLayout {
  std::string bytes;
  std::vector<uint64_t> local_offsets;
  uint64_t directory_offset = 0;
  uint64_t directory_size = 0;
  uint64_t end_offset = 0;  // the end of central directory record
};

class ZipBuilder {
 public:
  ZipBuilder& Add(ZipFile file);
  // A stored Unix file with permission 0644.
  ZipBuilder& File(std::string name, std::string data);
  // A Unix directory with permission 0755; the name is written as given.
  ZipBuilder& Dir(std::string name);
  // Ends the archive with a zip64 end record and locator, the classic record saturated.
  ZipBuilder& Zip64End();
  ZipBuilder& Comment(std::string comment);

  ZipLayout Layout() const;
  std::string Build() const { return Layout().bytes; }

 private:
  std::vector<ZipFile> files_;
  bool zip64_end_ = false;
  std::string comment_;
};

std::string RawDeflate(std::string_view data);
uint32_t Crc32(std::string_view data);

// Little-endian patches into archive bytes.
void Put16(std::string& bytes, uint64_t offset, uint16_t value);
void Put32(std::string& bytes, uint64_t offset, uint32_t value);
void Put64(std::string& bytes, uint64_t offset, uint64_t value);

}  // namespace glv::testing
