// Circus AD-XPCM, data from offset 0x1C of the "XPCM" header. Each channel
// keeps its running value in predictor[] and its shift in stepIndex[]; the
// value is never clamped, only its low 16 bits are written.
#include "core/ad_xpcm.h"

#include "core/codec.h"

namespace {

constexpr int8_t kMaxShift = 8;

// One code byte applied to a channel's running value and shift; returns the
// sample. The running value wraps at 32 bits.
inline int32_t ApplyCode(uint8_t byte, int32_t& predictor, int8_t& shift) {
  const int32_t delta = static_cast<int8_t>(byte);
  const uint32_t value = static_cast<uint32_t>(predictor) + (static_cast<uint32_t>(delta) << shift);
  predictor = static_cast<int32_t>(value);
  if (delta == 0 && shift > 0) --shift;
  if ((delta == 127 || delta == -128) && shift < kMaxShift) ++shift;
  // Only the low 16 bits are written; returning them sign-extended keeps an
  // unclamped value from ever reading as kEndOfData.
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// The next sample of `channel`, or kEndOfData.
int32_t AdDecodeSample(Decoder* dec, uint32_t channel) {
  const int byte = ReadInputByte(dec);
  if (byte < 0) return kEndOfData;
  return ApplyCode(static_cast<uint8_t>(byte), dec->predictor[channel], dec->stepIndex[channel]);
}

// Whole frames from the buffer, one byte per sample, with the state in locals.
template <uint32_t kChannels, bool kWrite>
uint32_t AdRunFrames(Decoder* dec, uint8_t*& out, uint32_t frames) {
  const uint8_t* in = dec->inBuf + dec->inPos;
  uint32_t n = (dec->inFill - dec->inPos) / kChannels;
  if (n > frames) n = frames;
  int32_t value[kChannels];
  int8_t shift[kChannels];
  for (uint32_t c = 0; c < kChannels; ++c) {
    value[c] = dec->predictor[c];
    shift[c] = dec->stepIndex[c];
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t c = 0; c < kChannels; ++c) PutSample16<kWrite>(out, ApplyCode(*in++, value[c], shift[c]));
  }
  for (uint32_t c = 0; c < kChannels; ++c) {
    dec->predictor[c] = value[c];
    dec->stepIndex[c] = shift[c];
  }
  dec->inPos += n * kChannels;
  return n;
}

// Mono and stereo run; other layouts go sample by sample.
uint32_t AdRun(Decoder* dec, uint8_t*& out, uint32_t frames) {
  const bool write = out != nullptr;
  if (dec->channels == 1) return write ? AdRunFrames<1, true>(dec, out, frames) : AdRunFrames<1, false>(dec, out, frames);
  if (dec->channels == 2) return write ? AdRunFrames<2, true>(dec, out, frames) : AdRunFrames<2, false>(dec, out, frames);
  return 0;
}

uint32_t AdDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  return DecodeFramesInRuns(dec, out, frames, AdRun, AdDecodeSample);
}

}  // namespace

// No blocks: a backward seek replays from the start of the data.
const CodecEntries kAdXpcmCodec = {
    .id = kCodecAdXpcm,
    .name = "AD-XPCM",
    .decode = AdDecode,
    .seek = SeekByReplay<AdDecode>,
    .reset = RewindInput,
    .close = nullptr,
};
