// The test zip writer.
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace glv::testing {
namespace {

void Append16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void Append32(std::string& out, uint32_t v) {
  Append16(out, static_cast<uint16_t>(v & 0xffff));
  Append16(out, static_cast<uint16_t>(v >> 16));
}
void Append64(std::string& out, uint64_t v) {
  Append32(out, static_cast<uint32_t>(v & 0xffffffff));
  Append32(out, static_cast<uint32_t>(v >> 32));
}
uint32_t Saturated32(uint64_t v, bool zip64) {
  return zip64 || v > 0xffffffff ? 0xffffffff : static_cast<uint32_t>(v);
}

}  // namespace

ZipBuilder& ZipBuilder::Add(ZipFile file) {
  files_.push_back(std::move(file));
  return *this;
}

ZipBuilder& ZipBuilder::File(std::string name, std::string data) {
  return Add(ZipFile{.name = std::move(name), .data = std::move(data)});
}

ZipBuilder& ZipBuilder::Dir(std::string name) {
  return Add(ZipFile{.name = std::move(name), .external = UnixAttributes(040755)});
}

ZipBuilder& ZipBuilder::Zip64End() {
  zip64_end_ = true;
  return *this;
}

ZipBuilder& ZipBuilder::Comment(std::string comment) {
  comment_ = std::move(comment);
  return *this;
}

ZipLayout ZipBuilder::Layout() const {
  ZipLayout layout;
  std::string& out = layout.bytes;
  std::string directory;
  for (const ZipFile& f : files_) {
    const std::string payload = f.method ? f.data : f.deflate ? RawDeflate(f.data) : f.data;
    const uint16_t method = f.method ? *f.method : f.deflate ? 8 : 0;
    const uint32_t crc = f.crc ? *f.crc : Crc32(f.data);
    const uint64_t size = f.declared_size ? *f.declared_size : f.data.size();
    const uint64_t csize = f.compressed_size ? *f.compressed_size : payload.size();
    const bool descriptor = (f.flags & 0x0008) != 0;
    const uint64_t local = out.size();
    const uint64_t listed_local = f.local_offset ? *f.local_offset : local;
    layout.local_offsets.push_back(local);

    std::string local_extra;
    if (f.zip64) {
      Append16(local_extra, 0x0001);
      Append16(local_extra, 16);
      Append64(local_extra, descriptor ? 0 : size);
      Append64(local_extra, descriptor ? 0 : csize);
    }
    Append32(out, 0x04034b50);
    Append16(out, f.zip64 ? 45 : 20);
    Append16(out, f.flags);
    Append16(out, method);
    Append32(out, 0);  // time and date
    Append32(out, descriptor ? 0 : crc);
    Append32(out, descriptor ? 0 : Saturated32(csize, f.zip64));
    Append32(out, descriptor ? 0 : Saturated32(size, f.zip64));
    Append16(out, static_cast<uint16_t>(f.name.size()));
    Append16(out, static_cast<uint16_t>(local_extra.size()));
    out += f.name;
    out += local_extra;
    out += payload;
    if (descriptor) {
      Append32(out, 0x08074b50);
      Append32(out, crc);
      if (f.zip64) {
        Append64(out, csize);
        Append64(out, size);
      } else {
        Append32(out, static_cast<uint32_t>(csize));
        Append32(out, static_cast<uint32_t>(size));
      }
    }

    std::string extra;
    if (f.zip64) {
      Append16(extra, 0x0001);
      Append16(extra, 24);
      Append64(extra, size);
      Append64(extra, csize);
      Append64(extra, listed_local);
    }
    Append32(directory, 0x02014b50);
    Append16(directory, static_cast<uint16_t>((f.host << 8) | 45));
    Append16(directory, f.zip64 ? 45 : 20);
    Append16(directory, f.flags);
    Append16(directory, method);
    Append32(directory, 0);
    Append32(directory, crc);
    Append32(directory, Saturated32(csize, f.zip64));
    Append32(directory, Saturated32(size, f.zip64));
    Append16(directory, static_cast<uint16_t>(f.name.size()));
    Append16(directory, static_cast<uint16_t>(extra.size()));
    Append16(directory, 0);  // comment
    Append16(directory, 0);  // disk
    Append16(directory, 0);  // internal attributes
    Append32(directory, f.external);
    Append32(directory, Saturated32(listed_local, f.zip64));
    directory += f.name;
    directory += extra;
  }
  layout.directory_offset = out.size();
  layout.directory_size = directory.size();
  out += directory;

  const uint64_t count = files_.size();
  if (zip64_end_) {
    const uint64_t record = out.size();
    Append32(out, 0x06064b50);
    Append64(out, 44);  // size of the rest of the record
    Append16(out, 45);
    Append16(out, 45);
    Append32(out, 0);
    Append32(out, 0);
    Append64(out, count);
    Append64(out, count);
    Append64(out, layout.directory_size);
    Append64(out, layout.directory_offset);
    Append32(out, 0x07064b50);
    Append32(out, 0);
    Append64(out, record);
    Append32(out, 1);
  }
  layout.end_offset = out.size();
  Append32(out, 0x06054b50);
  Append16(out, 0);
  Append16(out, 0);
  Append16(out, zip64_end_ ? 0xffff : static_cast<uint16_t>(count));
  Append16(out, zip64_end_ ? 0xffff : static_cast<uint16_t>(count));
  Append32(out, zip64_end_ ? 0xffffffff : static_cast<uint32_t>(layout.directory_size));
  Append32(out, zip64_end_ ? 0xffffffff : static_cast<uint32_t>(layout.directory_offset));
  Append16(out, static_cast<uint16_t>(comment_.size()));
  out += comment_;
  return layout;
}

std::string RawDeflate(std::string_view data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

uint32_t Crc32(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void Put16(std::string& bytes, uint64_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xff);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}
void Put32(std::string& bytes, uint64_t offset, uint32_t value) {
  Put16(bytes, offset, static_cast<uint16_t>(value & 0xffff));
  Put16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}
void Put64(std::string& bytes, uint64_t offset, uint64_t value) {
  Put32(bytes, offset, static_cast<uint32_t>(value & 0xffffffff));
  Put32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace glv::testing
