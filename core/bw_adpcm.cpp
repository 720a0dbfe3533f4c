// CLOVER "bw" ADPCM. The codes follow the header without blocks, low nibble
// of a byte first, one nibble phase for the whole stream: in mono a byte is
// two successive samples, in stereo one frame (channel 0 low, channel 1 high).
// The running value is kept unclamped; only the output is clamped.
#include "core/bw_adpcm.h"

#include "core/codec.h"

namespace {

// Step multipliers in 64ths, by the code's magnitude bits.
static constexpr uint8_t kStepMultiplier[8] = {57, 57, 57, 57, 77, 102, 128, 153};
constexpr uint32_t kMinStep = 127;
constexpr uint32_t kMaxStep = 24576;

// One code applied to a running value and its step; returns the output sample.
inline int32_t ApplyCode(uint32_t code, int32_t& value, uint32_t& step) {
  const uint32_t magnitude = code & 7;
  uint32_t diff = ((2 * magnitude + 1) * step) >> 3;  // the step before this code's update
  if (code & 8) diff = 0u - diff;
  value = static_cast<int32_t>(static_cast<uint32_t>(value) + diff);
  step = (step * kStepMultiplier[magnitude]) >> 6;
  if (step < kMinStep) step = kMinStep;
  if (step > kMaxStep) step = kMaxStep;
  return value > 32767 ? 32767 : (value < -32768 ? -32768 : value);
}

// The next sample of channel `channel`, or kEndOfData.
int32_t BwDecodeSample(Decoder* dec, uint32_t channel) {
  const int nibble = ReadNibble<false>(dec);
  if (nibble < 0) return kEndOfData;
  const uint32_t code = static_cast<uint32_t>(nibble);
  dec->bitPos ^= 1;
  return ApplyCode(code, dec->predictor[channel], dec->work.bw.step[channel]);
}

// The common case, with the state in locals: whole code bytes that are
// already in the input buffer, starting at a byte boundary and a frame
// boundary. Returns the frames decoded.
template <bool kWrite>
uint32_t BwRunBytes(Decoder* dec, uint8_t*& out, uint32_t frames) {
  const uint32_t available = dec->inFill - dec->inPos;
  const bool stereo = dec->channels == 2;
  uint32_t bytes = stereo ? frames : frames / 2;
  if (bytes > available) bytes = available;
  const uint8_t* in = dec->inBuf + dec->inPos;
  BwState& bw = dec->work.bw;
  int32_t value0 = dec->predictor[0];
  int32_t value1 = dec->predictor[1];
  uint32_t step0 = bw.step[0];
  uint32_t step1 = bw.step[1];
  // Locals throughout: the byte stores may alias anything held in memory.
  uint8_t* o = out;
  if (stereo) {
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint32_t byte = in[i];
      PutSample16<kWrite>(o, ApplyCode(byte & 0x0F, value0, step0));
      PutSample16<kWrite>(o, ApplyCode(byte >> 4, value1, step1));
    }
  } else {
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint32_t byte = in[i];
      PutSample16<kWrite>(o, ApplyCode(byte & 0x0F, value0, step0));
      PutSample16<kWrite>(o, ApplyCode(byte >> 4, value0, step0));
    }
  }
  out = o;
  dec->predictor[0] = value0;
  dec->predictor[1] = value1;
  bw.step[0] = step0;
  bw.step[1] = step1;
  dec->inPos += bytes;
  if (bytes > 0) dec->inByte = in[bytes - 1];
  return stereo ? bytes : 2 * bytes;
}

// Runs of buffered bytes; the per-sample step takes a pending high nibble,
// the byte that needs a refill and the end of the data.
uint32_t BwRun(Decoder* dec, uint8_t*& out, uint32_t frames) {
  if ((dec->bitPos & 1) != 0) return 0;
  return out != nullptr ? BwRunBytes<true>(dec, out, frames) : BwRunBytes<false>(dec, out, frames);
}

uint32_t BwDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  return DecodeFramesInRuns(dec, out, frames, BwRun, BwDecodeSample);
}

// Both steps back to the header values.
void BwReset(Decoder* dec) {
  RewindInput(dec);
  BwState& bw = dec->work.bw;
  bw.step[0] = bw.initialStep[0];
  bw.step[1] = bw.initialStep[1];
}

}  // namespace

// No block structure: a backward seek replays from the start of the data.
const CodecEntries kBwAdpcmCodec = {
    .id = kCodecBwAdpcm,
    .name = "BW-ADPCM",
    .decode = BwDecode,
    .seek = SeekByReplay<BwDecode>,
    .reset = BwReset,
    .close = nullptr,
};
