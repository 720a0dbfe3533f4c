// jANIS PX ADPCM, the coded track type of the "fPX " container. Each 16-byte
// block is
//   0x00(1): A, magnitude of the block's starting correction
//   0x01(1): B, bits 0-2 extra shift of A, bit 3 sign (1 subtracts),
//            bits 4-7 the code shift of this block
//   0x02(14): 28 signed 4-bit codes, high nibble first
// The samples of all channels run through the blocks in turn, so a header
// moves the channel whose sample opens the block: in mono and stereo always
// channel 0, while channel 1 keeps the shift 0 it had after the reset.
// Values carry over from block to block and stay within 16 bits.
#include "core/px_adpcm.h"

#include "core/codec.h"

namespace {

inline void AddClamped(int32_t& value, int32_t delta) {
  value += delta;
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
}

inline void ApplyHeader(uint32_t a, uint32_t b, int32_t& value, int32_t& shift) {
  const int32_t correction = static_cast<int32_t>(a << ((b & 7) + 1));
  shift = static_cast<int32_t>(b >> 4);
  AddClamped(value, (b & 8) ? -correction : correction);
}

// The code is a signed 4-bit value, -8..7, scaled by the block's shift.
inline int32_t ApplyCode(uint32_t code, int32_t& value, int32_t shift) {
  const int32_t magnitude = static_cast<int32_t>(code & 7);
  AddClamped(value, (code & 8) ? -((8 - magnitude) << shift) : magnitude << shift);
  return value;
}

// bitPos counts the samples of the current block, over all channels.
int32_t PxDecodeSample(Decoder* dec, uint32_t channel) {
  int32_t& value = dec->predictor[channel];
  if (dec->bitPos == 0) {
    const int a = ReadInputByte(dec);
    if (a < 0) return kEndOfData;
    const int b = ReadInputByte(dec);
    if (b < 0) return kEndOfData;
    int32_t shift = 0;
    ApplyHeader(static_cast<uint32_t>(a), static_cast<uint32_t>(b), value, shift);
    dec->stepIndex[channel] = static_cast<int8_t>(shift);
  }
  const int nibble = ReadNibble<true>(dec);
  if (nibble < 0) return kEndOfData;
  const uint32_t code = static_cast<uint32_t>(nibble);
  if (++dec->bitPos == kPxBlockSamples) dec->bitPos = 0;
  return ApplyCode(code, value, dec->stepIndex[channel]);
}

// A whole block with the state in locals, when it opens on a frame (so its
// header moves channel 0) and ends on one, and its bytes are buffered. The
// channel count is fixed per instance, so each sample's channel is known.
template <uint32_t kChannels, bool kWrite>
void DecodeBufferedBlock(Decoder* dec, uint8_t*& out) {
  const uint8_t* in = dec->inBuf + dec->inPos;
  int32_t value[kChannels];
  int32_t shift[kChannels];
  for (uint32_t c = 0; c < kChannels; ++c) {
    value[c] = dec->predictor[c];
    shift[c] = dec->stepIndex[c];
  }
  ApplyHeader(in[0], in[1], value[0], shift[0]);
  for (uint32_t i = 0; i < kPxBlockSamples; ++i) {
    const uint32_t c = i % kChannels;
    const uint32_t byte = in[2 + i / 2];
    PutSample16<kWrite>(out, ApplyCode((i & 1) ? byte & 0x0F : byte >> 4, value[c], shift[c]));
  }
  for (uint32_t c = 0; c < kChannels; ++c) {
    dec->predictor[c] = value[c];
    dec->stepIndex[c] = static_cast<int8_t>(shift[c]);
  }
  dec->inByte = in[kPxBlockBytes - 1];
  dec->inPos += kPxBlockBytes;
}

// Whole blocks that line up with frames and are buffered.
template <uint32_t kChannels, bool kWrite>
uint32_t PxRunBlocks(Decoder* dec, uint8_t*& out, uint32_t frames) {
  constexpr uint32_t kBlockFrames = kPxBlockSamples / kChannels;
  uint32_t blocks = (dec->inFill - dec->inPos) / kPxBlockBytes;
  if (blocks > frames / kBlockFrames) blocks = frames / kBlockFrames;
  for (uint32_t b = 0; b < blocks; ++b) DecodeBufferedBlock<kChannels, kWrite>(dec, out);
  return blocks * kBlockFrames;
}

template <bool kWrite>
uint32_t PxRunFor(Decoder* dec, uint8_t*& out, uint32_t frames) {
  switch (dec->channels) {
    case 1: return PxRunBlocks<1, kWrite>(dec, out, frames);
    case 2: return PxRunBlocks<2, kWrite>(dec, out, frames);
    case 4: return PxRunBlocks<4, kWrite>(dec, out, frames);
    default: return 0;
  }
}

// The whole-block path for channel counts whose frames fill a block exactly;
// the per-sample step takes the rest: part blocks, refills and the end of
// the data.
uint32_t PxRun(Decoder* dec, uint8_t*& out, uint32_t frames) {
  if (dec->bitPos != 0) return 0;
  return out != nullptr ? PxRunFor<true>(dec, out, frames) : PxRunFor<false>(dec, out, frames);
}

uint32_t PxDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  return DecodeFramesInRuns(dec, out, frames, PxRun, PxDecodeSample);
}

}  // namespace

// No index of blocks is kept: a backward seek replays from the start.
const CodecEntries kPxAdpcmCodec = {
    .id = kCodecPxAdpcm,
    .name = "PX-ADPCM",
    .decode = PxDecode,
    .seek = SeekByReplay<PxDecode>,
    .reset = RewindInput,
    .close = nullptr,
};
