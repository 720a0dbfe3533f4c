// Small writers for NScripter test archives: the NSA/SAR index in its three
// layouts, an LZSS encoder, an SPB encoder and NBZ entries through libbzip2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct NsaEntry {
  std::string name;
  uint8_t typeCode;  // layouts 1 and 2 only
  Bytes data;        // the stored bytes
  uint32_t unpackedSize;
};

// How a packer places the data: each entry's data at a multiple of `align`,
// `gap` bytes before the first, or the data in the reverse order of the table.
struct NsaDataLayout {
  uint32_t align = 1;
  uint32_t gap = 0;
  bool reversed = false;
};

// Layout 0: count, data base, short records; 1: the same with long records;
// 2: one leading byte, and the stored data base is one less than the real one.
Bytes WriteNsa(const std::vector<NsaEntry>& entries, int layout, const NsaDataLayout& data = {});

// Entry helpers.
NsaEntry StoredEntry(const std::string& name, const Bytes& data);
NsaEntry LzssEntry(const std::string& name, const Bytes& plain);
NsaEntry NbzEntry(const std::string& name, const Bytes& plain, uint8_t typeCode = 4);

// MSB-first bit stream writer.
class BitWriter {
 public:
  void Put(uint32_t value, uint32_t bits);
  Bytes Finish();  // pads the last byte with zero bits

 private:
  Bytes bytes_;
  uint32_t used_ = 0;  // bits used in the last byte
};

// LZSS as archive create writes it (cli/archive_writer.h).
Bytes EncodeLzss(const Bytes& plain);

// An SPB image; pixels are width x height x 3 bytes, top row first, bytes in
// BMP order (blue, green, red).
Bytes EncodeSpb(uint32_t width, uint32_t height, const Bytes& pixels);

// bzip2 stream of plain, via the library.
Bytes Bzip2(const Bytes& plain);

// Big-endian u32 prefix then the stream: NBZ entry data.
Bytes NbzData(uint32_t prefix, const Bytes& stream);

Bytes Text(const std::string& text);
Bytes Pattern(size_t size, uint32_t seed);  // compressible pseudo-random bytes
