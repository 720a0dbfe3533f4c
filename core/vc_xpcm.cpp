// Circus VC-XPCM. The data after the 32-byte "XPCM" header is one LZ stream;
// its frames carry no boundaries of their own, and the LZ history, a pending
// copy, the flag byte, the overlap and the low-pass all run on from frame to
// frame, so frames decode only in order from the first.
//
// Frame layout, 8192 bytes: 4096 high bytes of the 16-bit words, then two
// planes of 2048 bytes whose nibbles are the words' low bytes. Word 2i is the
// real and word 2i + 1 the imaginary part of coefficient i, zigzag-coded and
// scaled by a power of two per band of 256 coefficients.
#include "core/vc_xpcm.h"

#include <cmath>
#include <cstring>

#include "core/codec.h"

namespace {

// Band shifts, one row per value of the header's selector.
static constexpr uint8_t kShiftRows[4][8] = {
    {11, 11, 12, 12, 13, 13, 14, 14},
    {11, 11, 11, 12, 12, 12, 13, 14},
    {11, 11, 11, 11, 11, 12, 12, 13},
    {10, 10, 10, 11, 11, 11, 11, 11},
};

constexpr uint32_t kFftBits = 12;
constexpr uint32_t kCoefficients = kVcFftSize / 2;
constexpr int32_t kLowPassGain = 29696;  // of 65536

struct BitReverseTable {
  uint16_t index[kVcFftSize];
};

// The 12-bit reversal of every index, computed at compile time.
constexpr BitReverseTable MakeBitReverse() {
  BitReverseTable t{};
  for (uint32_t i = 0; i < kVcFftSize; ++i) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < kFftBits; ++b) r |= ((i >> b) & 1) << (kFftBits - 1 - b);
    t.index[i] = static_cast<uint16_t>(r);
  }
  return t;
}
static constexpr BitReverseTable kBitReverse = MakeBitReverse();

// The full 64-bit product, shifted on its own, kept as 32 wrapping bits.
inline uint32_t Mul(int32_t a, uint32_t b) {
  return static_cast<uint32_t>((static_cast<int64_t>(a) * static_cast<int32_t>(b)) >> 12);
}

inline int32_t Zigzag(int32_t word) { return (word & 1) ? -1 - (word >> 1) : word >> 1; }

// Hands out pcmFrame and decodes the next frame when a byte of it is wanted.
// A null `out` discards (the seek's last step).
uint32_t VcDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  VcXpcmState& vc = dec->work.vcXpcm;
  const uint64_t want = static_cast<uint64_t>(frames) * dec->blockAlign;
  uint64_t done = 0;
  while (done < want) {
    if (vc.outPos >= kVcOutputBytes) {
      if (vc.frameEnded) break;  // the frame the input ran out in has been played
      VcDecodeFrame(dec);
    }
    const uint64_t left = want - done;
    const uint32_t run = left < kVcOutputBytes - vc.outPos ? static_cast<uint32_t>(left) : kVcOutputBytes - vc.outPos;
    if (out != nullptr) {
      memcpy(out, vc.pcmFrame + vc.outPos, run);
      out += run;
    }
    vc.outPos += run;
    done += run;
  }
  return static_cast<uint32_t>(done / dec->blockAlign);
}

// A backward seek replays from the first frame; a forward seek that leaves
// the frame being played runs only the LZ stage over the frames in between,
// so the low-pass skips them and the crossfade starts from silence.
void VcSeek(Decoder* dec, uint32_t frame) {
  if (frame < dec->currentFrame) ResetDecoder(dec);
  if (frame <= dec->currentFrame) return;
  VcXpcmState& vc = dec->work.vcXpcm;
  const uint64_t played = static_cast<uint64_t>(dec->currentFrame) * dec->blockAlign;
  // The frame in pcmFrame: the next one is decoded only when a byte of it is
  // wanted, so after exactly k frames' bytes frame k - 1 is still loaded.
  const uint64_t loaded = played == 0 ? 0 : (played - 1) / kVcOutputBytes;
  const uint64_t offset = static_cast<uint64_t>(frame - 1) * dec->blockAlign;
  const uint64_t target = offset / kVcOutputBytes;
  if (target > loaded) {
    // Once the input has ended and no copy is pending, every further frame
    // is zeros: the rest of the skip changes nothing.
    for (uint64_t n = target - loaded - 1; n > 0 && !(vc.frameEnded && vc.lzCopyLeft == 0); --n) VcLzFill(dec);
    memset(vc.overlap, 0, sizeof vc.overlap);
    VcDecodeFrame(dec);
  }
  vc.outPos = static_cast<uint32_t>(offset % kVcOutputBytes);
  dec->currentFrame = frame - 1;
  // The last frame before the target is stepped over without being stored:
  // no scratch buffer, whatever blockAlign the header gives.
  RenderFrames(dec, nullptr, 1);
}

}  // namespace

const CodecEntries kVcXpcmCodec = {kCodecVcXpcm, "VC-XPCM", VcDecode, VcSeek, VcReset, nullptr};

void VcBuildTables(VcXpcmState* vc, uint32_t shiftRow) {
  vc->shiftRow = shiftRow & 3;
  const double kPi = 3.14159265358979323846;
  for (uint32_t i = 0; i < kVcQuarterSineSize; ++i) {
    vc->quarterSine[i] = static_cast<int16_t>(std::floor(4096.0 * std::sin(i * kPi / 2048.0)));
  }
}

void VcReset(Decoder* dec) {
  RewindInput(dec);
  VcXpcmState& vc = dec->work.vcXpcm;
  vc.lpfChannel = 0;
  vc.lpfChannels = dec->channels;
  memset(vc.lpfValue, 0, sizeof vc.lpfValue);
  vc.lzCopyLeft = 0;
  vc.lzCopyPos = 0;
  vc.lzWritePos = 0;
  memset(vc.lzWindow, 0, sizeof vc.lzWindow);
  memset(vc.overlap, 0, sizeof vc.overlap);
  VcDecodeFrame(dec);
}

// Flag bits, lowest first, say literal (set) or copy token (clear). Tokens:
//   10Ldddddd  length 2, or 3 with L; distance d, or the next byte when d is 0
//   11lllldd   length l + 4; distance d << 8 | next byte
//   0x7F       length u16 + 2, then distance u16
//   0lllllll   length l + 4; distance u16
// A copy is produced a byte at a time, so it may overlap its own output and
// run on into the next frame. The end of the input stops the fill at once.
void VcLzFill(Decoder* dec) {
  VcXpcmState& vc = dec->work.vcXpcm;
  const auto readU16 = [dec]() -> int32_t {
    const int low = ReadInputByte(dec);
    if (low < 0) return -1;
    const int high = ReadInputByte(dec);
    return high < 0 ? -1 : low | (high << 8);
  };
  uint32_t i = 0;
  while (i < kVcFrameBytes) {
    if (vc.lzCopyLeft > 0) {
      const uint32_t run = vc.lzCopyLeft < kVcFrameBytes - i ? vc.lzCopyLeft : kVcFrameBytes - i;
      uint32_t write = vc.lzWritePos;
      uint32_t copy = vc.lzCopyPos;
      for (uint32_t n = 0; n < run; ++n) {
        const uint8_t byte = vc.lzWindow[copy];
        vc.lzWindow[write] = byte;
        vc.lzFrame[i++] = byte;
        write = (write + 1) & (kVcWindowSize - 1);
        copy = (copy + 1) & (kVcWindowSize - 1);
      }
      vc.lzWritePos = write;
      vc.lzCopyPos = copy;
      vc.lzCopyLeft -= run;
      continue;
    }
    dec->bitPos = static_cast<uint8_t>(dec->bitPos << 1);
    if (dec->bitPos == 0) {
      const int flags = ReadInputByte(dec);
      if (flags < 0) break;
      dec->inByte = static_cast<uint8_t>(flags);
      dec->bitPos = 1;
    }
    if (dec->inByte & dec->bitPos) {
      const int literal = ReadInputByte(dec);
      if (literal < 0) break;
      vc.lzWindow[vc.lzWritePos] = static_cast<uint8_t>(literal);
      vc.lzFrame[i++] = static_cast<uint8_t>(literal);
      vc.lzWritePos = (vc.lzWritePos + 1) & (kVcWindowSize - 1);
      continue;
    }
    const int token = ReadInputByte(dec);
    if (token < 0) break;
    int32_t distance;
    if ((token & 0xC0) == 0x80) {
      vc.lzCopyLeft = (token & 0x20) ? 3 : 2;
      distance = token & 0x1F;
      if (distance == 0) distance = ReadInputByte(dec);
    } else if ((token & 0xC0) == 0xC0) {
      vc.lzCopyLeft = static_cast<uint32_t>(((token >> 2) & 0x0F) + 4);
      const int low = ReadInputByte(dec);
      distance = low < 0 ? -1 : ((token & 3) << 8) | low;
    } else {
      if (token == 0x7F) {
        const int32_t length = readU16();
        if (length < 0) break;
        vc.lzCopyLeft = static_cast<uint32_t>(length) + 2;
      } else {
        vc.lzCopyLeft = static_cast<uint32_t>(token & 0x7F) + 4;
      }
      distance = readU16();
    }
    // A distance cut off by the end of the input leaves the length set up
    // with the previous copy position.
    if (distance < 0) break;
    vc.lzCopyPos = (vc.lzWritePos - static_cast<uint32_t>(distance)) & (kVcWindowSize - 1);
  }
  vc.frameEnded = i != kVcFrameBytes ? 1 : 0;
  memset(vc.lzFrame + i, 0, kVcFrameBytes - i);
}

void VcUnpackWords(VcXpcmState* vc) {
  const uint8_t* high = vc->lzFrame;
  const uint8_t* planeA = vc->lzFrame + 4096;
  const uint8_t* planeB = vc->lzFrame + 6144;
  for (uint32_t k = 0; k < kCoefficients; ++k) {
    const uint32_t a = planeA[k];
    const uint32_t b = planeB[k];
    vc->fftRe[k] = static_cast<int32_t>((static_cast<uint32_t>(high[2 * k]) << 8) | (a & 0xF0) | (b >> 4));
    vc->fftIm[k] = static_cast<int32_t>((static_cast<uint32_t>(high[2 * k + 1]) << 8) | ((a & 0x0F) << 4) | (b & 0x0F));
  }
}

void VcDequantise(VcXpcmState* vc) {
  const uint8_t* row = kShiftRows[vc->shiftRow];
  for (uint32_t i = 0; i < kCoefficients; ++i) {
    const int32_t scale = int32_t{1} << row[i >> 8];
    vc->fftRe[i] = Zigzag(vc->fftRe[i]) * scale;
    vc->fftIm[i] = Zigzag(vc->fftIm[i]) * scale;
  }
  memset(vc->fftRe + kCoefficients, 0, sizeof(int32_t) * kCoefficients);
  memset(vc->fftIm + kCoefficients, 0, sizeof(int32_t) * kCoefficients);
}

namespace {

// One butterfly: the sum to the top, the difference times the twiddle's
// conjugate (c - is) to the bottom, with `kTurned` a further quarter turn.
template <bool kTurned>
inline void Butterfly(uint32_t* re, uint32_t* im, uint32_t top, uint32_t bottom, int32_t c, int32_t s) {
  const uint32_t topRe = re[top], topIm = im[top], bottomRe = re[bottom], bottomIm = im[bottom];
  const uint32_t dr = topRe - bottomRe;
  const uint32_t di = topIm - bottomIm;
  re[top] = topRe + bottomRe;
  im[top] = topIm + bottomIm;
  const uint32_t x = Mul(c, dr) + Mul(s, di);
  const uint32_t y = Mul(c, di) - Mul(s, dr);
  re[bottom] = kTurned ? y : x;
  im[bottom] = kTurned ? 0u - x : y;
}

// With twiddle 0, (4096, 0), the products are exact: the difference as it
// stands, or turned by a quarter.
template <bool kTurned>
inline void PlainButterfly(uint32_t* re, uint32_t* im, uint32_t top, uint32_t bottom) {
  const uint32_t topRe = re[top], topIm = im[top], bottomRe = re[bottom], bottomIm = im[bottom];
  re[top] = topRe + bottomRe;
  im[top] = topIm + bottomIm;
  re[bottom] = kTurned ? topIm - bottomIm : topRe - bottomRe;
  im[bottom] = kTurned ? bottomRe - topRe : topIm - bottomIm;
}

}  // namespace

// Radix-2 decimation in frequency with twiddle k = (T[1024 - k], T[k]); the
// second half of a group (j >= h / 2) uses the first half's twiddles turned
// by a quarter. Sums wrap at 32 bits. The butterflies of a stage are
// independent, so both halves run at once, with twiddle 0 taken without its
// products; none of that changes a bit of the result.
void VcFft(VcXpcmState* vc) {
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->fftRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->fftIm);
  const int16_t* sine = vc->quarterSine;
  for (uint32_t h = kVcFftSize / 2; h >= 2; h >>= 1) {
    const uint32_t step = 2048 / h;
    const uint32_t quarter = h / 2;
    for (uint32_t g = 0; g < kVcFftSize; g += 2 * h) {
      PlainButterfly<false>(re, im, g, g + h);
      PlainButterfly<true>(re, im, g + quarter, g + quarter + h);
      for (uint32_t j = 1; j < quarter; ++j) {
        const int32_t c = sine[1024 - j * step];
        const int32_t s = sine[j * step];
        Butterfly<false>(re, im, g + j, g + j + h, c, s);
        Butterfly<true>(re, im, g + j + quarter, g + j + quarter + h, c, s);
      }
    }
  }
  for (uint32_t g = 0; g < kVcFftSize; g += 2) {
    const uint32_t xr = re[g], xi = im[g];
    re[g] = xr + re[g + 1];
    im[g] = xi + im[g + 1];
    re[g + 1] = xr - re[g + 1];
    im[g + 1] = xi - im[g + 1];
  }
  for (uint32_t i = 0; i < kVcFftSize; ++i) {
    const uint32_t r = kBitReverse.index[i];
    if (r > i) {
      const uint32_t tr = re[i], ti = im[i];
      re[i] = re[r];
      im[i] = im[r];
      re[r] = tr;
      im[r] = ti;
    }
  }
}

void VcSynthesise(VcXpcmState* vc) {
  for (uint32_t t = 0; t < kVcFftSize; ++t) {
    int32_t v = vc->fftRe[t] >> 10;
    if (t < kVcOverlap) {
      v = (static_cast<int32_t>(t) * v + static_cast<int32_t>(kVcOverlap - t) * vc->overlap[t]) >> 5;
    }
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    if (t >= kVcOutputSamples) {
      vc->overlap[t - kVcOutputSamples] = v;
      continue;
    }
    // The filter value stays between its input and its last value, so the
    // product fits 32 bits and the output fits 16.
    const uint32_t c = vc->lpfChannel;
    vc->lpfValue[c] += ((v - vc->lpfValue[c]) * kLowPassGain) >> 16;
    vc->lpfChannel = c + 1 == vc->lpfChannels ? 0 : c + 1;
    WriteLE16(vc->pcmFrame + 2 * t, vc->lpfValue[c]);
  }
}

void VcDecodeFrame(Decoder* dec) {
  VcXpcmState* vc = &dec->work.vcXpcm;
  VcLzFill(dec);
  VcUnpackWords(vc);
  VcDequantise(vc);
  VcFft(vc);
  VcSynthesise(vc);
  vc->outPos = 0;
}
