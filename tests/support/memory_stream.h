// The SoundStream over bytes in memory of the tests, the fuzz target and the
// benchmark: it counts its references and reads and, when asked, logs its
// seeks; its size and name can be made to lie.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "core/stream_refs.h"

struct MemoryStream {
  SoundStream base;
  std::vector<uint8_t> data;
  std::string name;
  bool hasName = true;
  int refs = 1;
  int reads = 0;
  uint32_t pos = 0;
  uint32_t reportedSize = 0;
  bool overrideSize = false;
  bool logSeeks = false;  // off by default: logging allocates, and rendering must not
  std::vector<uint32_t> seeks;

  explicit MemoryStream(std::vector<uint8_t> bytes, std::string streamName = "test.bin")
      : base{&kOps}, data(std::move(bytes)), name(std::move(streamName)) {}

  SoundStream* stream() { return &base; }

  static MemoryStream* Self(SoundStream* s) { return reinterpret_cast<MemoryStream*>(s); }
  static uint32_t GetSize(SoundStream* s) {
    MemoryStream* m = Self(s);
    return m->overrideSize ? m->reportedSize : static_cast<uint32_t>(m->data.size());
  }
  static uint32_t Read(SoundStream* s, void* buffer, uint32_t count) {
    MemoryStream* m = Self(s);
    ++m->reads;
    if (m->pos >= m->data.size()) return 0;
    const uint32_t left = static_cast<uint32_t>(m->data.size()) - m->pos;
    const uint32_t n = count < left ? count : left;
    memcpy(buffer, m->data.data() + m->pos, n);
    m->pos += n;
    return n;
  }
  static void Seek(SoundStream* s, uint32_t offset) {
    MemoryStream* m = Self(s);
    m->pos = offset;
    if (m->logSeeks) m->seeks.push_back(offset);
  }
  static const char* GetName(SoundStream* s) {
    MemoryStream* m = Self(s);
    return m->hasName ? m->name.c_str() : nullptr;
  }
  // The test owns the object; the count only records what the core did.
  using Refs = StreamRefs<MemoryStream>;
  static constexpr SoundStreamOps kOps = {Refs::AddRef, Refs::Release, GetSize, Read, Seek, GetName};
};

// Little-endian byte writers for building container headers.
inline void PutLE16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  PutLE16(b, at, v & 0xFFFF);
  PutLE16(b, at + 2, v >> 16);
}
inline void PutBytes(std::vector<uint8_t>& b, size_t at, const char* text) {
  const size_t n = strlen(text);
  if (b.size() < at + n) b.resize(at + n);
  memcpy(b.data() + at, text, n);
}

// A canonical RIFF WAVE of `frames` mono 16-bit frames whose samples count up,
// followed by `trailing` extra bytes.
inline std::vector<uint8_t> MakeWave(uint32_t frames, uint32_t rate = 22050, uint32_t trailing = 0) {
  std::vector<uint8_t> b;
  PutBytes(b, 0, "RIFF");
  PutBytes(b, 8, "WAVEfmt ");
  PutLE32(b, 16, 16);
  PutLE16(b, 20, 1);
  PutLE16(b, 22, 1);
  PutLE32(b, 24, rate);
  PutLE32(b, 28, rate * 2);
  PutLE16(b, 32, 2);
  PutLE16(b, 34, 16);
  PutBytes(b, 36, "data");
  PutLE32(b, 40, frames * 2);
  for (uint32_t i = 0; i < frames; ++i) PutLE16(b, 44 + 2 * i, i);
  b.resize(b.size() + trailing, 0xEE);
  return b;
}
