// Circus AD-XPCM, data from offset 0x1C of the "XPCM" header. Each channel
// keeps its running value in predictor[] and its shift in stepIndex[]; the
// value is never clamped, only its low 16 bits are written.
#include "core/ad_xpcm.h"

#include "core/decoder.h"

namespace {

constexpr int8_t kMaxShift = 8;

uint32_t AdDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  return DecodeSampleFrames(dec, out, frames, AdDecodeSample);
}

// No blocks: a backward seek replays from the start of the data.
void AdSeek(Decoder* dec, uint32_t frame) {
  if (frame < dec->currentFrame) ResetDecoder(dec);
  SkipForwardTo(dec, frame, AdDecodeSample);
}

}  // namespace

const CodecEntries kAdXpcmCodec = {AdDecode, AdSeek};

int32_t AdDecodeSample(Decoder* dec, uint32_t channel) {
  const int byte = ReadInputByte(dec);
  if (byte < 0) return kEndOfData;
  const int32_t delta = static_cast<int8_t>(static_cast<uint8_t>(byte));
  int8_t& shift = dec->stepIndex[channel];
  // The running value wraps at 32 bits.
  const uint32_t value = static_cast<uint32_t>(dec->predictor[channel]) + (static_cast<uint32_t>(delta) << shift);
  dec->predictor[channel] = static_cast<int32_t>(value);
  if (delta == 0 && shift > 0) --shift;
  if ((delta == 127 || delta == -128) && shift < kMaxShift) ++shift;
  // Only the low 16 bits are written; returning them sign-extended keeps an
  // unclamped value from ever reading as kEndOfData.
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}
