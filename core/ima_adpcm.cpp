// IMA-style ADPCM with the step table carried in a 196-byte header:
//   0x00(4): sample rate, 44100 or 22050
//   0x04(2): channels, 1 or 2
//   0x06(2): always 1
//   0x08(178): 89 u16 step sizes
//   0xBC(4): frame count
//   0xC0(4): offset of the first code byte
// The codes follow without blocks: high nibble first, one nibble phase for
// the whole stream, so a stereo byte is one frame (left high, right low).
#include "core/ima_adpcm.h"

#include "core/codec.h"

namespace {

constexpr uint32_t kStepCount = kImaSteps;

// The standard IMA index adjustment, by the code's magnitude bits.
static constexpr int8_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One channel's state, held in locals while a run is decoded: the step
// index as the start of its row of 16 codes in the tables.
struct ImaChannel {
  int32_t predictor;
  uint32_t row;
};

// By row and code: the row of the next step index, the index adjusted and
// kept inside the table; computed from kIndexAdjust, so that the index takes
// one load instead of an add and two comparisons.
struct NextRowTable {
  uint16_t row[kStepCount * 16];
};
constexpr NextRowTable MakeNextRows() {
  NextRowTable t{};
  for (uint32_t index = 0; index < kStepCount; ++index) {
    for (uint32_t code = 0; code < 16; ++code) {
      int next = static_cast<int>(index) + kIndexAdjust[code & 7];
      if (next < 0) next = 0;
      if (next > static_cast<int>(kStepCount) - 1) next = kStepCount - 1;
      t.row[16 * index + code] = static_cast<uint16_t>(16 * next);
    }
  }
  return t;
}
static constexpr NextRowTable kNextRows = MakeNextRows();

ImaChannel LoadChannel(const Decoder* dec, uint32_t channel) {
  return ImaChannel{dec->predictor[channel], 16u * static_cast<uint32_t>(dec->stepIndex[channel])};
}

void StoreChannel(Decoder* dec, uint32_t channel, const ImaChannel& ch) {
  dec->predictor[channel] = ch.predictor;
  dec->stepIndex[channel] = static_cast<int8_t>(ch.row / 16);
}

// The difference code c makes with `step`: one integer product truncated by
// the shift (which rounds differently from the shift-and-add form), negated
// for the sign bit.
int32_t Difference(int32_t step, uint32_t code) {
  const int32_t diff = (step * static_cast<int32_t>(2 * (code & 7) + 1)) >> 3;
  return (code & 8) ? -diff : diff;
}

// One code: the single definition of the per-sample step and the runs. The
// difference comes from the table that Difference filled at open.
inline int32_t ApplyCode(const int32_t* difference, ImaChannel& ch, uint32_t code) {
  int32_t value = ch.predictor + difference[ch.row + code];
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  ch.predictor = value;
  ch.row = kNextRows.row[ch.row + code];
  return value;
}

int32_t ImaDecodeSample(Decoder* dec, uint32_t channel) {
  const int nibble = ReadNibble<true>(dec);
  if (nibble < 0) return kEndOfData;
  const uint32_t code = static_cast<uint32_t>(nibble);
  dec->bitPos ^= 1;

  ImaChannel ch = LoadChannel(dec, channel);
  const int32_t value = ApplyCode(dec->work.imaAdpcm.difference, ch, code);
  StoreChannel(dec, channel, ch);
  return value;
}

// Whole bytes from the buffer with the state in locals: a stereo byte is one
// frame, a mono byte two. A mono frame left over goes to the per-sample step.
template <bool kWrite>
uint32_t ImaRunBytes(Decoder* dec, uint8_t*& output, uint32_t frames) {
  const int32_t* difference = dec->work.imaAdpcm.difference;
  // A local pointer: stores through the caller's would have to reload it.
  uint8_t* out = output;
  const uint8_t* in = dec->inBuf + dec->inPos;
  uint32_t bytes = dec->inFill - dec->inPos;
  ImaChannel first = LoadChannel(dec, 0);
  if (dec->channels == 2) {
    if (bytes > frames) bytes = frames;
    ImaChannel second = LoadChannel(dec, 1);
    for (uint32_t i = 0; i < bytes; ++i) {
      PutSample16<kWrite>(out, ApplyCode(difference, first, in[i] >> 4));
      PutSample16<kWrite>(out, ApplyCode(difference, second, in[i] & 0x0F));
    }
    StoreChannel(dec, 1, second);
  } else {
    if (bytes > frames / 2) bytes = frames / 2;
    for (uint32_t i = 0; i < bytes; ++i) {
      PutSample16<kWrite>(out, ApplyCode(difference, first, in[i] >> 4));
      PutSample16<kWrite>(out, ApplyCode(difference, first, in[i] & 0x0F));
    }
  }
  StoreChannel(dec, 0, first);
  dec->inPos += bytes;
  output = out;
  return dec->channels == 2 ? bytes : 2 * bytes;
}

uint32_t ImaRun(Decoder* dec, uint8_t*& out, uint32_t frames) {
  // The channel layout is 1 or 2 by the probe; runs start on a byte.
  if ((dec->bitPos & 1) != 0) return 0;
  return out != nullptr ? ImaRunBytes<true>(dec, out, frames) : ImaRunBytes<false>(dec, out, frames);
}

uint32_t ImaDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  return DecodeFramesInRuns(dec, out, frames, ImaRun, ImaDecodeSample);
}

}  // namespace

// No block structure: a backward seek replays from the start of the data.
const CodecEntries kImaAdpcmCodec = {
    .id = kCodecImaAdpcm,
    .name = "IMA-ADPCM",
    .decode = ImaDecode,
    .seek = SeekByReplay<ImaDecode>,
    .reset = RewindInput,
    .close = nullptr,
};

void ImaSetUp(Decoder* dec, const uint8_t* stepTable) {
  ImaAdpcmState& ima = dec->work.imaAdpcm;
  for (uint32_t i = 0; i < kStepCount; ++i) {
    ima.stepTable[i] = static_cast<int32_t>(ReadLE16(stepTable + 2 * i));
    for (uint32_t code = 0; code < 16; ++code) ima.difference[16 * i + code] = Difference(ima.stepTable[i], code);
  }
  UseCodec(dec, kImaAdpcmCodec);
}
