// Shared pieces of the codec tests: a SoundStream over bytes in memory that
// logs its seeks, a little-endian byte writer, and a decoder that closes
// itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/decoder.h"

class BytesStream {
 public:
  explicit BytesStream(std::vector<uint8_t> bytes) : base_{&kOps}, data_(std::move(bytes)) {}

  SoundStream* stream() { return &base_; }
  int refs() const { return refs_; }
  const std::vector<uint32_t>& seeks() const { return seeks_; }
  void ClearSeeks() { seeks_.clear(); }

 private:
  static BytesStream* Self(SoundStream* s) { return reinterpret_cast<BytesStream*>(s); }
  static SoundStream* AddRef(SoundStream* s) {
    ++Self(s)->refs_;
    return s;
  }
  // The test owns the object; the count only shows what the core did.
  static void Release(SoundStream* s) { --Self(s)->refs_; }
  static uint32_t GetSize(SoundStream* s) { return static_cast<uint32_t>(Self(s)->data_.size()); }
  static uint32_t Read(SoundStream* s, void* buffer, uint32_t count) {
    BytesStream* self = Self(s);
    if (self->pos_ >= self->data_.size()) return 0;
    const size_t left = self->data_.size() - self->pos_;
    const size_t n = count < left ? count : left;
    memcpy(buffer, self->data_.data() + self->pos_, n);
    self->pos_ += n;
    return static_cast<uint32_t>(n);
  }
  static void Seek(SoundStream* s, uint32_t offset) {
    Self(s)->pos_ = offset;
    Self(s)->seeks_.push_back(offset);
  }
  static const char* GetName(SoundStream*) { return "sound.bin"; }
  static constexpr SoundStreamOps kOps = {AddRef, Release, GetSize, Read, Seek, GetName};

  SoundStream base_;  // first member: the core sees this address
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  int refs_ = 1;
  std::vector<uint32_t> seeks_;
};

struct DecoderCloser {
  void operator()(Decoder* dec) const { CloseDecoder(dec); }
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderCloser>;

// Opens a decoder over the bytes; the stream outlives it in `holder`.
inline DecoderPtr OpenBytes(std::unique_ptr<BytesStream>& holder, std::vector<uint8_t> bytes) {
  holder = std::make_unique<BytesStream>(std::move(bytes));
  return DecoderPtr(OpenDecoder(holder->stream()));
}

// Renders until the decoder stops, in pieces of `chunk` frames, as 16-bit samples.
inline std::vector<int16_t> RenderAll16(Decoder* dec, uint32_t chunk = 1000) {
  std::vector<int16_t> out;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk) * dec->blockAlign);
  for (;;) {
    const uint32_t n = RenderFrames(dec, buf.data(), chunk);
    for (uint32_t i = 0; i < n * dec->blockAlign / 2; ++i) {
      out.push_back(static_cast<int16_t>(buf[2 * i] | (buf[2 * i + 1] << 8)));
    }
    if (n < chunk) return out;
  }
}

class ByteWriter {
 public:
  ByteWriter& U8(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  ByteWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  ByteWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  ByteWriter& Bytes(const std::vector<uint8_t>& v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
  }
  ByteWriter& Zeros(size_t n) {
    bytes_.resize(bytes_.size() + n);
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};
