// "DVI." container, big-endian fields, at least 2048 bytes long:
//   0x00(4): "DVI."
//   0x04(4): offset of the first code byte
//   0x08(4): frame count, also the number of code bytes
//   0x0C(4): loop start frame, 0xFFFFFFFF = no loop
//   0x17(1): left step index at the loop start
//   0x27(1): right step index at the loop start
// Always 44100 Hz stereo. The codes come in 8-byte groups of eight frames:
// four bytes of left codes, then four of right, each byte high nibble first.
// One code counter (bitPos, 0..15) runs through a group with the channels
// taking turns, so the left channel sees the even counts.
#include "core/dvi_adpcm.h"

#include <cstring>

#include "core/codec.h"

namespace {

constexpr int kMaxStepIndex = 88;
constexpr uint32_t kGroupBytes = 8;
constexpr uint32_t kGroupFrames = 8;

// The step sizes by step index: about twice the standard IMA steps, used
// with a shift of 4 instead of 3.
static constexpr uint16_t kDviStepTable[kMaxStepIndex + 1] = {
    12,    16,    18,    20,    21,    24,    25,    27,    32,    34,    37,    41,    44,    50,    56,
    60,    68,    73,    82,    89,    100,   108,   120,   132,   146,   160,   176,   194,   213,   235,
    260,   284,   313,   345,   379,   418,   459,   505,   556,   613,   674,   741,   816,   898,   987,
    1088,  1195,  1316,  1448,  1592,  1752,  1925,  2120,  2331,  2564,  2821,  3104,  3413,  3755,  4132,
    4544,  4997,  5497,  6048,  6652,  7320,  8052,  8856,  9740,  10715, 11787, 12968, 14264, 15689, 17259,
    18985, 20884, 22972, 25269, 27797, 30578, 33636, 37000, 40699, 44770, 49244, 54171, 59588, 65532,
};

// The standard IMA index adjustment, by the code's magnitude bits.
static constexpr int8_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One code applied to a channel's predictor and step index; both stay in range.
inline int32_t ApplyCode(int32_t& predictor, int& index, uint32_t code) {
  const uint32_t magnitude = code & 7;
  const int32_t step = kDviStepTable[index];
  index += kIndexAdjust[magnitude];
  if (index < 0) index = 0;
  if (index > kMaxStepIndex) index = kMaxStepIndex;
  // One product, shifted by 4 where IMA shifts by 3.
  int32_t diff = (step * static_cast<int32_t>(2 * magnitude + 1)) >> 4;
  if (code & 8) diff = -diff;
  int32_t value = predictor + diff;
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  predictor = value;
  return value;
}

// The code of frame k (0..7) of a group for a channel: byte k / 2 of the
// channel's half, high nibble for even k.
inline uint32_t GroupCode(const uint8_t* group, uint32_t channel, uint32_t frame) {
  const uint8_t byte = group[4 * channel + frame / 2];
  return (frame & 1) != 0 ? byte & 0x0Fu : static_cast<uint32_t>(byte >> 4);
}

int32_t DviDecodeSample(Decoder* dec, uint32_t channel) {
  DviAdpcmState& dvi = dec->work.dviAdpcm;
  if (dec->bitPos == 0) {
    for (uint32_t i = 0; i < kGroupBytes; ++i) {
      const int byte = ReadInputByte(dec);
      if (byte < 0) return kEndOfData;
      dvi.codeGroup[i] = static_cast<uint8_t>(byte);
    }
  }
  const uint32_t n = dec->bitPos;
  const uint32_t code = GroupCode(dvi.codeGroup, channel, n / 2);
  dec->bitPos = static_cast<uint8_t>(n + 1 == 16 ? 0 : n + 1);
  int index = dec->stepIndex[channel];
  const int32_t value = ApplyCode(dec->predictor[channel], index, code);
  dec->stepIndex[channel] = static_cast<int8_t>(index);
  return value;
}

bool Looping(const Decoder* dec) { return dec->loopEnabled != 0 && dec->loopFrames != 0; }

// Whether the next group can be decoded whole: no loop wrap falls inside it.
bool NoWrapWithinAGroup(const Decoder* dec) {
  return !Looping(dec) || (dec->streamFrame < dec->totalFrames && dec->totalFrames - dec->streamFrame > kGroupFrames);
}

// After every frame: at the end of the sound, with looping on, go back to the
// loop start with the header's step indexes; the predictors and the code
// counter carry on.
void AfterFrame(Decoder* dec) {
  ++dec->streamFrame;
  if (dec->streamFrame < dec->totalFrames || !Looping(dec)) return;
  dec->streamFrame = dec->totalFrames - dec->loopFrames;
  StreamSeek(dec, dec->dataOffset + dec->streamFrame);
  RefillInput(dec);
  dec->stepIndex[0] = static_cast<int8_t>(dec->work.dviAdpcm.loopStepIndex[0]);
  dec->stepIndex[1] = static_cast<int8_t>(dec->work.dviAdpcm.loopStepIndex[1]);
}

// A whole group from the input buffer, state in locals: for a group that
// starts at a group boundary with no loop wrap inside it.
void DecodeGroup(Decoder* dec, uint8_t* out) {
  const uint8_t* group = dec->inBuf + dec->inPos;
  dec->inPos += kGroupBytes;
  memcpy(dec->work.dviAdpcm.codeGroup, group, kGroupBytes);
  int32_t left = dec->predictor[0];
  int32_t right = dec->predictor[1];
  int leftIndex = dec->stepIndex[0];
  int rightIndex = dec->stepIndex[1];
  for (uint32_t k = 0; k < kGroupFrames; ++k) {
    ApplyCode(left, leftIndex, GroupCode(group, 0, k));
    ApplyCode(right, rightIndex, GroupCode(group, 1, k));
    if (out != nullptr) {
      WriteLE16(out, left);
      WriteLE16(out + 2, right);
      out += 4;
    }
  }
  dec->predictor[0] = left;
  dec->predictor[1] = right;
  dec->stepIndex[0] = static_cast<int8_t>(leftIndex);
  dec->stepIndex[1] = static_cast<int8_t>(rightIndex);
  dec->streamFrame += kGroupFrames;
}

// Decodes up to `frames` frames, into `out` or, when it is null, nowhere.
// Returns the whole frames; a left sample before the end is written but not
// counted.
uint32_t AdvanceFrames(Decoder* dec, uint8_t* out, uint32_t frames) {
  uint32_t done = 0;
  while (done < frames) {
    if (dec->bitPos == 0 && frames - done >= kGroupFrames && dec->inFill - dec->inPos >= kGroupBytes &&
        NoWrapWithinAGroup(dec)) {
      DecodeGroup(dec, out);
      if (out != nullptr) out += kGroupFrames * 4;
      done += kGroupFrames;
      continue;
    }
    const int32_t left = DviDecodeSample(dec, 0);
    if (left == kEndOfData) break;
    if (out != nullptr) WriteLE16(out, left);
    const int32_t right = DviDecodeSample(dec, 1);
    if (right == kEndOfData) break;
    if (out != nullptr) {
      WriteLE16(out + 2, right);
      out += 4;
    }
    ++done;
    AfterFrame(dec);
  }
  return done;
}

uint32_t DviDecode(Decoder* dec, uint8_t* out, uint32_t frames) { return AdvanceFrames(dec, out, frames); }

// With looping on, a target past the end is taken modulo the loop: the
// position jumps by whole loops and the stream decodes forward through at
// most one wrap. Otherwise backward means from the start.
void DviSeek(Decoder* dec, uint32_t frame) {
  const uint32_t total = dec->totalFrames;
  const uint32_t loop = dec->loopFrames;
  uint32_t advanced = 0;
  if (Looping(dec) && frame >= total) {
    // A place in any loop pass is reached as in the first one: from the
    // start, through one wrap. The wrap does not restore the predictors, so
    // going on from where playback was would carry a later pass's state.
    ResetDecoder(dec);
    const uint32_t into = (frame - total) % loop;
    dec->currentFrame = frame - total - into;
    advanced = AdvanceFrames(dec, nullptr, total + into);
  } else {
    if (frame < dec->currentFrame) ResetDecoder(dec);
    if (frame > dec->currentFrame) advanced = AdvanceFrames(dec, nullptr, frame - dec->currentFrame);
  }
  if (!Looping(dec)) {
    const uint32_t room = dec->currentFrame < total ? total - dec->currentFrame : 0;
    if (advanced > room) advanced = room;
  }
  dec->currentFrame += advanced;
}

}  // namespace

const CodecEntries kDviAdpcmCodec = {
    .id = kCodecDviAdpcm,
    .name = "DVI-ADPCM",
    .decode = DviDecode,
    .seek = DviSeek,
    .reset = RewindInput,
    .close = nullptr,
};

// The loop start indexes the step table, so a byte beyond its last entry
// takes the last entry, as every index step does.
uint8_t DviLoopStepIndex(uint8_t headerByte) {
  return headerByte > kMaxStepIndex ? static_cast<uint8_t>(kMaxStepIndex) : headerByte;
}
