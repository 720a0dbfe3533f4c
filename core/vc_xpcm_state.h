// What Circus VC-XPCM keeps in the Decoder while it plays: the LZ window, the
// inflater of coding type 3 and its memory, the transform's tables and buffers.
#pragma once

#include <cstdint>

#include <zlib.h>

constexpr uint32_t kVcFilterChannels = 6;  // the low-pass keeps this many channel values
constexpr uint32_t kVcWindowSize = 65536;
constexpr uint32_t kVcFrameBytes = 8192;
constexpr uint32_t kVcFftSize = 4096;
constexpr uint32_t kVcOverlap = 32;
constexpr uint32_t kVcOutputSamples = kVcFftSize - kVcOverlap;  // 4064 per frame
constexpr uint32_t kVcOutputBytes = 2 * kVcOutputSamples;       // 8128 per frame
constexpr uint32_t kVcQuarterSineSize = 1025;
// Twiddles of the stages with products, h = 2048 .. 4: stage h's h / 2 pairs
// start at entry 2048 - h.
constexpr uint32_t kVcTwiddleSize = kVcFftSize / 2;
inline uint32_t VcTwiddleOffset(uint32_t h) { return kVcFftSize / 2 - h; }
// Stages h = 2048 .. 8 run as radix-2 passes; the last three (h = 4, 2, 1)
// run together over blocks of 8, which their butterflies never leave.
constexpr uint32_t kVcLastBlock = 8;
// What inflate allocates, its state and its 32 KiB window, comes from an
// area inside the Decoder, so that decoding allocates nothing.
constexpr uint32_t kVcInflateArenaSize = 48 * 1024;

struct VcXpcmState {
  uint32_t shiftRow;     // row of the band shift table, 0..3
  uint32_t lpfChannel;   // channel whose filter takes the next output sample
  uint32_t lpfChannels;  // 1..kVcFilterChannels
  int32_t lpfValue[kVcFilterChannels];
  uint32_t lzWritePos;  // next write position in lzWindow
  uint32_t lzCopyPos;   // next read position of a pending copy
  uint32_t lzCopyLeft;  // bytes of the pending copy still to produce
  uint32_t outPos;      // bytes of pcmFrame already handed out
  uint32_t frameEnded;  // the input ended before the frame was filled
  uint32_t deflated;    // coding type 3: the frames' bytes come from inflate, not from the LZ
  uint32_t inflateLeft;  // of the bytes the header's length needs, those not yet inflated
  uint32_t inflateEnded;  // the zlib stream ended, was damaged, or gave all that is needed
  uint32_t arenaUsed;
  z_stream inflater;
  alignas(16) uint8_t arena[kVcInflateArenaSize];
  int16_t quarterSine[kVcQuarterSineSize];  // computed at open: floor(4096 sin(i pi / 2048))
  // Per stage, from quarterSine at open: twiddle j of stage h is
  // (T[1024 - j * 2048 / h], T[j * 2048 / h]), held contiguously.
  int32_t twiddleC[kVcTwiddleSize];
  int32_t twiddleS[kVcTwiddleSize];
  uint8_t lzWindow[kVcWindowSize];
  uint8_t lzFrame[kVcFrameBytes];
  uint8_t pcmFrame[kVcOutputBytes];  // 16-bit little-endian output samples
  int32_t fftRe[kVcFftSize];
  int32_t fftIm[kVcFftSize];
  int32_t overlap[kVcOverlap];  // the last 32 time samples of the previous frame
  // The transform's own working pair: the first stage reads fftRe/fftIm and
  // the last writes them back in bit-reversed order, so no pass swaps.
  int32_t workRe[kVcFftSize];
  int32_t workIm[kVcFftSize];
};
