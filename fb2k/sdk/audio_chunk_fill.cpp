#include "fb2k/sdk/audio_chunk_fill.h"

#include "loopfade/output_plan.h"

namespace fb2k {

bool SetChunkFromPcm(audio_chunk* chunk, const uint8_t* pcm, uint32_t bytes, uint32_t sampleRate,
                     uint32_t channels, uint32_t bitsPerSample) {
  // The host takes no chunk outside these bounds: the fetch fails instead.
  constexpr LayoutLimits kLimits = {1000, 1000000, 256, false};
  const uint32_t sampleBytes = bitsPerSample / 8;
  if (CheckLayout({sampleRate, channels, bitsPerSample, channels * sampleBytes}, kLimits) != LayoutFault::kNone) {
    return false;
  }
  const uint32_t count = bytes / sampleBytes;
  if (count < channels) return false;
  double* out = chunk->set_data_size(count);
  if (out == nullptr) return false;
  const double scale = 1.0 / static_cast<double>(1u << (bitsPerSample - 1));
  for (uint32_t i = 0; i < count; ++i, pcm += sampleBytes) {
    int32_t value;
    if (sampleBytes == 1) {
      value = static_cast<int32_t>(pcm[0]) - 128;
    } else {
      // Gather into the top bits, then an arithmetic shift brings the sign down.
      uint32_t bits = 0;
      for (uint32_t b = 0; b < sampleBytes; ++b) bits |= static_cast<uint32_t>(pcm[b]) << (8 * (4 - sampleBytes + b));
      value = static_cast<int32_t>(bits) >> (32 - bitsPerSample);
    }
    out[i] = value * scale;
  }
  chunk->set_sample_count(count / channels);
  chunk->set_srate(sampleRate);
  chunk->set_channels(channels);
  return true;
}

}  // namespace fb2k
