// Writer of NWK and OVK voice archives for the tests and the fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"

namespace voice_table_writer {

struct Voice {
  uint32_t id;
  std::string bytes;  // the whole NWA or Ogg file
};

// The count, the records, then the entries one after another in record
// order; an OVK record also carries a sample count (`bytes.size() / 2` here).
inline std::string Build(const std::vector<Voice>& voices, bool ovk, const std::string& tail = "") {
  const uint32_t recordSize = ovk ? 16 : 12;
  std::string out;
  archive_test::Put32(&out, static_cast<uint32_t>(voices.size()));
  uint32_t offset = 4 + recordSize * static_cast<uint32_t>(voices.size());
  for (const Voice& voice : voices) {
    archive_test::Put32(&out, static_cast<uint32_t>(voice.bytes.size()));
    archive_test::Put32(&out, offset);
    archive_test::Put32(&out, voice.id);
    if (ovk) archive_test::Put32(&out, static_cast<uint32_t>(voice.bytes.size() / 2));
    offset += static_cast<uint32_t>(voice.bytes.size());
  }
  for (const Voice& voice : voices) out += voice.bytes;
  return out + tail;
}

// An uncompressed NWA file of `samples` 16-bit mono samples (a ramp).
inline std::string PlainNwa(uint32_t samples, uint32_t rate = 22050) {
  std::string out;
  archive_test::Put16(&out, 1);
  archive_test::Put16(&out, 16);
  archive_test::Put32(&out, rate);
  archive_test::Put32(&out, 0xFFFFFFFFu);  // uncompressed
  archive_test::Put32(&out, 0);
  archive_test::Put32(&out, 0);            // blocks
  archive_test::Put32(&out, 2 * samples);  // PCM bytes
  archive_test::Put32(&out, 0);            // stream size
  archive_test::Put32(&out, samples);
  for (int i = 0; i < 3; ++i) archive_test::Put32(&out, 0);
  for (uint32_t k = 0; k < samples; ++k) archive_test::Put16(&out, (k * 977) & 0xFFFF);
  return out;
}

// Bytes that begin as an Ogg stream does (the plug-in copies, never decodes).
inline std::string OggLike(uint32_t size, char fill) {
  std::string out = "OggS";
  out.resize(size < 4 ? 4 : size, fill);
  return out;
}

}  // namespace voice_table_writer
