// CLOVER "bw" ADPCM. The codes follow the header without blocks, low nibble
// of a byte first, one nibble phase for the whole stream: in mono a byte is
// two successive samples, in stereo one frame (channel 0 low, channel 1 high).
// The running value is kept unclamped; only the output is clamped.
#include "core/bw_adpcm.h"

#include "core/decoder.h"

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

inline void Put(uint8_t*& out, int32_t sample) {
  WriteLE16(out, sample);
  out += 2;
}

// The common case, with the state in locals: whole code bytes that are
// already in the input buffer, starting at a byte boundary and a frame
// boundary. Returns the frames written.
uint32_t DecodeBufferedBytes(Decoder* dec, uint8_t* out, uint32_t frames) {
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
  if (stereo) {
    for (uint32_t i = 0; i < bytes; ++i) {
      Put(out, ApplyCode(in[i] & 0x0F, value0, step0));
      Put(out, ApplyCode(in[i] >> 4, value1, step1));
    }
  } else {
    for (uint32_t i = 0; i < bytes; ++i) {
      Put(out, ApplyCode(in[i] & 0x0F, value0, step0));
      Put(out, ApplyCode(in[i] >> 4, value0, step0));
    }
  }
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
uint32_t BwDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  uint32_t done = 0;
  while (done < frames) {
    uint32_t n = 0;
    if ((dec->bitPos & 1) == 0) n = DecodeBufferedBytes(dec, out, frames - done);
    if (n == 0) n = DecodeSampleFrames(dec, out, 1, BwDecodeSample);
    if (n == 0) break;
    done += n;
    out += n * dec->blockAlign;
  }
  return done;
}

// No block structure: a backward seek replays from the start of the data.
void BwSeek(Decoder* dec, uint32_t frame) {
  if (frame < dec->currentFrame) ResetDecoder(dec);
  SkipForwardTo(dec, frame, BwDecodeSample);
}

}  // namespace

const CodecEntries kBwAdpcmCodec = {BwDecode, BwSeek};

void BwReset(Decoder* dec) {
  BwState& bw = dec->work.bw;
  bw.step[0] = bw.initialStep[0];
  bw.step[1] = bw.initialStep[1];
}

int32_t BwDecodeSample(Decoder* dec, uint32_t channel) {
  const int nibble = ReadNibble<false>(dec);
  if (nibble < 0) return kEndOfData;
  const uint32_t code = static_cast<uint32_t>(nibble);
  dec->bitPos ^= 1;
  return ApplyCode(code, dec->predictor[channel], dec->work.bw.step[channel]);
}
