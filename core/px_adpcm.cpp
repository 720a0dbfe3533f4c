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

#include "core/decoder.h"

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

// A whole block with the state in locals, when it opens on a frame (so its
// header moves channel 0) and ends on one, and its bytes are buffered. The
// channel count is fixed per instance, so each sample's channel is known.
template <uint32_t kChannels>
void DecodeBufferedBlock(Decoder* dec, uint8_t* out) {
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
    WriteLE16(out + 2 * i, ApplyCode((i & 1) ? byte & 0x0F : byte >> 4, value[c], shift[c]));
  }
  for (uint32_t c = 0; c < kChannels; ++c) {
    dec->predictor[c] = value[c];
    dec->stepIndex[c] = static_cast<int8_t>(shift[c]);
  }
  dec->inByte = in[kPxBlockBytes - 1];
  dec->inPos += kPxBlockBytes;
}

typedef void (*BlockFn)(Decoder* dec, uint8_t* out);

// The whole-block path for channel counts whose frames fill a block exactly.
BlockFn BufferedBlockFor(uint32_t channels) {
  switch (channels) {
    case 1: return DecodeBufferedBlock<1>;
    case 2: return DecodeBufferedBlock<2>;
    case 4: return DecodeBufferedBlock<4>;
    default: return nullptr;
  }
}

// Whole blocks where they line up with frames; the per-sample step takes
// the rest: part blocks, refills and the end of the data.
uint32_t PxDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  const BlockFn decodeBlock = BufferedBlockFor(dec->channels);
  const uint32_t blockFrames = kPxBlockSamples / dec->channels;
  uint32_t done = 0;
  while (done < frames) {
    if (decodeBlock != nullptr && dec->bitPos == 0 && frames - done >= blockFrames &&
        dec->inFill - dec->inPos >= kPxBlockBytes) {
      decodeBlock(dec, out);
      done += blockFrames;
      out += 2 * kPxBlockSamples;
      continue;
    }
    if (DecodeSampleFrames(dec, out, 1, PxDecodeSample) == 0) break;
    ++done;
    out += dec->blockAlign;
  }
  return done;
}

// No index of blocks is kept: a backward seek replays from the start.
void PxSeek(Decoder* dec, uint32_t frame) {
  if (frame < dec->currentFrame) ResetDecoder(dec);
  SkipForwardTo(dec, frame, PxDecodeSample);
}

}  // namespace

const CodecEntries kPxAdpcmCodec = {PxDecode, PxSeek};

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
