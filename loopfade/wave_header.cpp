#include "loopfade/wave_header.h"

#include <cstring>

#include "platform/byte_order.h"

namespace {

// Little-endian fields and tags one after another.
struct FieldWriter {
  uint8_t* p;
  void Tag(const char* tag) {
    memcpy(p, tag, 4);
    p += 4;
  }
  void U16(uint32_t v) {
    WriteLE16(p, v);
    p += 2;
  }
  void U32(uint32_t v) {
    WriteLE32(p, v);
    p += 4;
  }
};

}  // namespace

uint64_t WaveRiffSize(uint32_t blockAlign, uint64_t frames, bool loop) {
  const uint64_t data = frames * blockAlign;
  return 4 + (8 + 16) + (loop ? kSmplChunkBytes : 0) + 8 + data + (data & 1);
}

uint32_t WriteWaveHeader(uint8_t* out, const SampleLayout& layout, uint64_t frames, uint32_t loopStart,
                         uint32_t loopFrames) {
  const bool loop = loopFrames != 0;
  FieldWriter h{out};
  h.Tag("RIFF");
  h.U32(static_cast<uint32_t>(WaveRiffSize(layout.blockAlign, frames, loop)));
  h.Tag("WAVE");
  h.Tag("fmt ");
  h.U32(16);
  h.U16(1);  // integer PCM
  h.U16(layout.channels);
  h.U32(layout.sampleRate);
  h.U32(layout.sampleRate * layout.blockAlign);
  h.U16(layout.blockAlign);
  h.U16(layout.bitsPerSample);
  if (loop) {
    h.Tag("smpl");
    h.U32(kSmplChunkBytes - 8);
    h.U32(0);  // manufacturer
    h.U32(0);  // product
    h.U32(layout.sampleRate != 0 ? 1000000000u / layout.sampleRate : 0);  // sample period in ns
    h.U32(60);  // unity note: middle C
    h.U32(0);   // pitch fraction
    h.U32(0);   // SMPTE format
    h.U32(0);   // SMPTE offset
    h.U32(1);   // one loop
    h.U32(0);   // no sampler data
    h.U32(0);   // cue point id
    h.U32(0);   // forward
    h.U32(loopStart);
    h.U32(loopStart + loopFrames - 1);  // the last frame of the loop, inclusive
    h.U32(0);  // fraction
    h.U32(0);  // repeat without end
  }
  h.Tag("data");
  h.U32(static_cast<uint32_t>(frames * layout.blockAlign));
  return static_cast<uint32_t>(h.p - out);
}
