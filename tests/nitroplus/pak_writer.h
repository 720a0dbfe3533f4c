// Writers of PAK and PCK archives for the tests and the scenario fixtures:
// records as the format lays them out, zlib streams made by zlib itself.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/byte_writer.h"

namespace pak_writer {

using archive_test::Put32;

constexpr uint32_t kUnread = 0xDEADBEEF;  // fills the fields that the reader must skip

// A zlib stream made by zlib itself: 0x78 0x9C at the default level and
// window; other levels and windows give other headers (78 01, 78 DA, 28 ..).
inline std::string Deflate(const std::string& data, const std::string& dictionary = "",
                           int level = Z_DEFAULT_COMPRESSION, int windowBits = 15) {
  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (!dictionary.empty()) {
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);  // the bound leaves room for all of it
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Compressible but not trivial bytes, so that deflate output spans several chunks.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>("abcdefgh\r\n"[(seed >> 16) % 10]);
  }
  return out;
}

struct PakWriter {
  uint32_t version = 1;
  int indexLevel = Z_DEFAULT_COMPRESSION;  // how Build deflates the index
  int indexWindow = 15;
  uint32_t count = 0;
  std::string index;  // the records, before deflation
  std::string data;   // the entry data area

  void Record(const std::string& name, uint32_t unpacked, uint32_t flag, const std::string& payload,
              uint32_t stored) {
    Put32(&index, static_cast<uint32_t>(name.size()));
    index += name;
    Put32(&index, static_cast<uint32_t>(data.size()));
    Put32(&index, kUnread);
    Put32(&index, unpacked);
    Put32(&index, flag);
    Put32(&index, stored);
    data += payload;
    ++count;
  }
  void Stored(const std::string& name, const std::string& content) {
    Record(name, static_cast<uint32_t>(content.size()), 0, content, static_cast<uint32_t>(content.size()));
  }
  void Deflated(const std::string& name, const std::string& content) {
    const std::string packed = Deflate(content);
    Record(name, static_cast<uint32_t>(content.size()), 1, packed, static_cast<uint32_t>(packed.size()));
  }

  // The archive with a chosen stored index, declared index size and version-2 filler.
  std::string Assemble(const std::string& packedIndex, uint32_t declaredIndexSize, char filler = '\0') const {
    std::string out;
    Put32(&out, version);
    Put32(&out, count);
    Put32(&out, declaredIndexSize);
    Put32(&out, static_cast<uint32_t>(packedIndex.size()));
    if (version == 2) out.append(260, filler);
    return out + packedIndex + data;
  }
  std::string Build() const {
    return Assemble(Deflate(index, "", indexLevel, indexWindow), static_cast<uint32_t>(index.size()));
  }
  uint32_t IndexStart() const { return version == 1 ? 16 : 276; }
};

struct PckWriter {
  std::string records;
  std::string names = "pack header\r";  // the first text is no name
  std::string data;
  uint32_t count = 0;

  void Add(const std::string& name, const std::string& content) {
    Put32(&records, static_cast<uint32_t>(data.size()));
    Put32(&records, static_cast<uint32_t>(content.size()));
    Put32(&records, kUnread);
    names += name + "\r";
    data += content;
    ++count;
  }
  std::string Build() const {
    std::string out;
    Put32(&out, count + 1);
    Put32(&out, static_cast<uint32_t>(names.size()));
    Put32(&out, kUnread);
    return out + records + names + data;
  }
};

}  // namespace pak_writer
