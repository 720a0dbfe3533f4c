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

// The vector kernel: x86 with GCC or Clang, chosen at run time. Not on
// 64-bit Windows, where 32-byte stack spills are not realigned; the 32-bit
// builds realign the stack as the kernel is entered (QV_AVX2_ENTRY).
#include "core/cpu_features.h"
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(_WIN64)
#define QV_VC_AVX2 1
#include <immintrin.h>
#else
#define QV_VC_AVX2 0
#endif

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
constexpr uint32_t kBandSize = 256;  // coefficients that share a shift
constexpr int32_t kLowPassGain = 29696;  // of 65536

// Stages h = 2048 .. 8 run as radix-2 passes; the last three (h = 4, 2, 1)
// run together over blocks of 8, which their butterflies never leave.
constexpr uint32_t kLastBlock = 8;

inline uint32_t TwiddleOffset(uint32_t h) { return kVcFftSize / 2 - h; }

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

// 0, 1, 2, 3 .. to 0, -1, 1, -2 ..: the halved word, its bits flipped when odd.
inline int32_t Zigzag(int32_t word) { return (word >> 1) ^ -(word & 1); }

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
  for (uint32_t h = kVcFftSize / 2; h >= kLastBlock; h >>= 1) {
    const uint32_t step = 2048 / h;
    for (uint32_t j = 0; j < h / 2; ++j) {
      vc->twiddleC[TwiddleOffset(h) + j] = vc->quarterSine[1024 - j * step];
      vc->twiddleS[TwiddleOffset(h) + j] = vc->quarterSine[j * step];
    }
  }
}

namespace {

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
  VcXpcmState* vc = static_cast<VcXpcmState*>(opaque);
  const uint64_t bytes = (uint64_t{items} * size + 15) & ~uint64_t{15};
  if (bytes > kVcInflateArenaSize - vc->arenaUsed) return Z_NULL;
  void* block = vc->arena + vc->arenaUsed;
  vc->arenaUsed += static_cast<uint32_t>(bytes);
  return block;
}

// The arena is the Decoder's: nothing is given back before it goes.
void ArenaFree(voidpf, voidpf) {}

}  // namespace

bool VcUseInflate(VcXpcmState* vc, uint32_t pcmBytes) {
  vc->deflated = 1;
  // The inflated bytes that the header's length needs: a whole frame's for
  // every frame begun. Inflate stops there, so a stream that holds more is
  // cut at the stated size.
  const uint64_t frames = (uint64_t{pcmBytes} + kVcOutputBytes - 1) / kVcOutputBytes;
  vc->inflateLeft = frames * kVcFrameBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(frames * kVcFrameBytes);
  vc->arenaUsed = 0;
  memset(&vc->inflater, 0, sizeof vc->inflater);
  vc->inflater.zalloc = ArenaAlloc;
  vc->inflater.zfree = ArenaFree;
  vc->inflater.opaque = vc;
  return inflateInit(&vc->inflater) == Z_OK;
}

void VcReset(Decoder* dec) {
  RewindInput(dec);
  if (dec->work.vcXpcm.deflated) {
    VcXpcmState& vc = dec->work.vcXpcm;
    // Back to the stream's start with the state and window already set up.
    inflateReset(&vc.inflater);
    const uint64_t frames = (uint64_t{dec->pcmBytes} + kVcOutputBytes - 1) / kVcOutputBytes;
    vc.inflateLeft = frames * kVcFrameBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(frames * kVcFrameBytes);
    vc.inflateEnded = 0;
  }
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

namespace {

// `n` bytes of the pending copy, to the window and to `out`, as the byte at
// a time definition makes them: pieces that wrap neither position, each
// moved at once. A source behind the destination by less than the piece
// repeats its last `period` bytes, written in steps that never overlap, each
// as long as all before it; a source ahead is a forward copy, as memmove
// makes it.
void LzCopy(VcXpcmState* vc, uint8_t* out, uint32_t n) {
  uint32_t write = vc->lzWritePos;
  uint32_t copy = vc->lzCopyPos;
  while (n > 0) {
    uint32_t piece = n;
    if (piece > kVcWindowSize - write) piece = kVcWindowSize - write;
    if (piece > kVcWindowSize - copy) piece = kVcWindowSize - copy;
    uint8_t* to = vc->lzWindow + write;
    const uint8_t* from = vc->lzWindow + copy;
    if (copy < write && write - copy < piece) {
      // from[0, period + done) repeats with the period: copy all of it.
      const uint32_t period = write - copy;
      for (uint32_t done = 0; done < piece;) {
        const uint32_t k = period + done < piece - done ? period + done : piece - done;
        memcpy(to + done, from, k);
        done += k;
      }
    } else if (copy != write) {
      memmove(to, from, piece);
    }
    memcpy(out, to, piece);
    out += piece;
    n -= piece;
    write = (write + piece) & (kVcWindowSize - 1);
    copy = (copy + piece) & (kVcWindowSize - 1);
  }
  vc->lzWritePos = write;
  vc->lzCopyPos = copy;
}

}  // namespace

// Flag bits, lowest first, say literal (set) or copy token (clear). Tokens:
//   10Ldddddd  length 2, or 3 with L; distance d, or the next byte when d is 0
//   11lllldd   length l + 4; distance d << 8 | next byte
//   0x7F       length u16 + 2, then distance u16
//   0lllllll   length l + 4; distance u16
// A copy is produced a byte at a time, so it may overlap its own output and
// run on into the next frame. The end of the input stops the fill at once.
// Coding type 3: the frame's bytes inflated from the buffered input. A
// damaged stream ends the data where the damage is, as the end of the input
// does.
void InflateFill(Decoder* dec) {
  VcXpcmState& vc = dec->work.vcXpcm;
  z_stream& z = vc.inflater;
  const uint32_t want = vc.inflateLeft < kVcFrameBytes ? vc.inflateLeft : kVcFrameBytes;
  z.next_out = vc.lzFrame;
  z.avail_out = vc.inflateEnded ? 0 : want;
  while (z.avail_out > 0) {
    if (dec->inPos >= dec->inFill) {
      // A short refill marks the end of the data, as for ReadInputByte.
      if (dec->inFill != kInputBufferSize) break;
      RefillInput(dec);
      if (dec->inFill == 0) break;
    }
    z.next_in = dec->inBuf + dec->inPos;
    z.avail_in = dec->inFill - dec->inPos;
    const int result = inflate(&z, Z_NO_FLUSH);
    dec->inPos = dec->inFill - z.avail_in;
    if (result != Z_OK) {
      vc.inflateEnded = 1;  // the stream's end, damage, or no room in the arena
      break;
    }
  }
  const uint32_t got = static_cast<uint32_t>(z.next_out - vc.lzFrame);
  vc.inflateLeft -= got;
  if (vc.inflateLeft == 0) vc.inflateEnded = 1;
  vc.frameEnded = got != kVcFrameBytes ? 1 : 0;
  memset(vc.lzFrame + got, 0, kVcFrameBytes - got);
}

void VcLzFill(Decoder* dec) {
  VcXpcmState& vc = dec->work.vcXpcm;
  if (vc.deflated) {
    InflateFill(dec);
    return;
  }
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
      LzCopy(&vc, vc.lzFrame + i, run);
      i += run;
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

// Band by band, so that each loop has one shift and runs in vector steps.
void VcDequantise(VcXpcmState* vc) {
  const uint8_t* row = kShiftRows[vc->shiftRow];
  for (uint32_t band = 0; band < kCoefficients / kBandSize; ++band) {
    const uint32_t shift = row[band];
    int32_t* re = vc->fftRe + band * kBandSize;
    int32_t* im = vc->fftIm + band * kBandSize;
    for (uint32_t i = 0; i < kBandSize; ++i) {
      re[i] = static_cast<int32_t>(static_cast<uint32_t>(Zigzag(re[i])) << shift);
      im[i] = static_cast<int32_t>(static_cast<uint32_t>(Zigzag(im[i])) << shift);
    }
  }
  memset(vc->fftRe + kCoefficients, 0, sizeof(int32_t) * kCoefficients);
  memset(vc->fftIm + kCoefficients, 0, sizeof(int32_t) * kCoefficients);
}

namespace {

// One butterfly: the sum to the top, the difference times the twiddle's
// conjugate (c - is) to the bottom, with `kTurned` a further quarter turn.
// Reads both entries from src before writing dst, so src may be dst.
template <bool kTurned>
inline void Butterfly(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re, uint32_t* im, uint32_t top,
                      uint32_t bottom, int32_t c, int32_t s) {
  const uint32_t topRe = srcRe[top], topIm = srcIm[top], bottomRe = srcRe[bottom], bottomIm = srcIm[bottom];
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
inline void PlainButterfly(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re, uint32_t* im, uint32_t top,
                           uint32_t bottom) {
  const uint32_t topRe = srcRe[top], topIm = srcIm[top], bottomRe = srcRe[bottom], bottomIm = srcIm[bottom];
  re[top] = topRe + bottomRe;
  im[top] = topIm + bottomIm;
  re[bottom] = kTurned ? topIm - bottomIm : topRe - bottomRe;
  im[bottom] = kTurned ? bottomRe - topRe : topIm - bottomIm;
}

// One radix-2 stage h (>= 8): the butterflies of both halves of a group at
// once, their twiddles contiguous.
void PortableStage(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re, uint32_t* im, uint32_t h,
                   const int32_t* c, const int32_t* s) {
  const uint32_t quarter = h / 2;
  for (uint32_t g = 0; g < kVcFftSize; g += 2 * h) {
    PlainButterfly<false>(srcRe, srcIm, re, im, g, g + h);
    PlainButterfly<true>(srcRe, srcIm, re, im, g + quarter, g + quarter + h);
    for (uint32_t j = 1; j < quarter; ++j) {
      Butterfly<false>(srcRe, srcIm, re, im, g + j, g + j + h, c[j], s[j]);
      Butterfly<true>(srcRe, srcIm, re, im, g + j + quarter, g + j + quarter + h, c[j], s[j]);
    }
  }
}

// Stages h = 4, 2 and 1 of one block of 8 and the bit reversal: entry p of
// block b lands at the 12-bit reversal of 8b + p, which is rev3(p) << 9 | rev9(b).
// Stage 4's only products are by twiddle 512, (T[512], T[512]): one product
// of each difference serves both terms that the definition forms with it.
inline void LastStages(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re, uint32_t* im, uint32_t block,
                       int32_t k) {
  const uint32_t* xr = srcRe + kLastBlock * block;
  const uint32_t* xi = srcIm + kLastBlock * block;
  // h = 4: tops a, bottoms b.
  const uint32_t a0r = xr[0] + xr[4], a0i = xi[0] + xi[4], b0r = xr[0] - xr[4], b0i = xi[0] - xi[4];
  const uint32_t a1r = xr[1] + xr[5], a1i = xi[1] + xi[5];
  const uint32_t p1 = Mul(k, xr[1] - xr[5]), q1 = Mul(k, xi[1] - xi[5]);
  const uint32_t b1r = p1 + q1, b1i = q1 - p1;
  const uint32_t a2r = xr[2] + xr[6], a2i = xi[2] + xi[6], b2r = xi[2] - xi[6], b2i = xr[6] - xr[2];
  const uint32_t a3r = xr[3] + xr[7], a3i = xi[3] + xi[7];
  const uint32_t p3 = Mul(k, xr[3] - xr[7]), q3 = Mul(k, xi[3] - xi[7]);
  const uint32_t b3r = q3 - p3, b3i = 0u - (p3 + q3);
  // h = 2 within each half: entry 2 exact, entry 3 turned.
  const uint32_t c0r = a0r + a2r, c0i = a0i + a2i, c2r = a0r - a2r, c2i = a0i - a2i;
  const uint32_t c1r = a1r + a3r, c1i = a1i + a3i, c3r = a1i - a3i, c3i = a3r - a1r;
  const uint32_t d0r = b0r + b2r, d0i = b0i + b2i, d2r = b0r - b2r, d2i = b0i - b2i;
  const uint32_t d1r = b1r + b3r, d1i = b1i + b3i, d3r = b1i - b3i, d3i = b3r - b1r;
  // h = 1, then each entry to its reversed place.
  const uint32_t at = kBitReverse.index[kLastBlock * block];
  re[at] = c0r + c1r;
  im[at] = c0i + c1i;
  re[at | 4u << 9] = c0r - c1r;
  im[at | 4u << 9] = c0i - c1i;
  re[at | 2u << 9] = c2r + c3r;
  im[at | 2u << 9] = c2i + c3i;
  re[at | 6u << 9] = c2r - c3r;
  im[at | 6u << 9] = c2i - c3i;
  re[at | 1u << 9] = d0r + d1r;
  im[at | 1u << 9] = d0i + d1i;
  re[at | 5u << 9] = d0r - d1r;
  im[at | 5u << 9] = d0i - d1i;
  re[at | 3u << 9] = d2r + d3r;
  im[at | 3u << 9] = d2i + d3i;
  re[at | 7u << 9] = d2r - d3r;
  im[at | 7u << 9] = d2i - d3i;
}

void LastPass(VcXpcmState* vc) {
  const uint32_t* srcRe = reinterpret_cast<const uint32_t*>(vc->workRe);
  const uint32_t* srcIm = reinterpret_cast<const uint32_t*>(vc->workIm);
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->fftRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->fftIm);
  const int32_t k = vc->quarterSine[512];
  for (uint32_t block = 0; block < kVcFftSize / kLastBlock; ++block) LastStages(srcRe, srcIm, re, im, block, k);
}

void PortableFft(VcXpcmState* vc) {
  const uint32_t* srcRe = reinterpret_cast<const uint32_t*>(vc->fftRe);
  const uint32_t* srcIm = reinterpret_cast<const uint32_t*>(vc->fftIm);
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->workRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->workIm);
  for (uint32_t h = kVcFftSize / 2; h >= kLastBlock; h >>= 1) {
    PortableStage(srcRe, srcIm, re, im, h, vc->twiddleC + TwiddleOffset(h), vc->twiddleS + TwiddleOffset(h));
    srcRe = re;
    srcIm = im;
  }
  LastPass(vc);
}

#if QV_VC_AVX2
// Eight products at once: _mm256_mul_epi32 forms the full 64-bit products of
// the even lanes, and of the odd ones moved down; bits 12..43 of each are
// its product shifted by 12 and kept as 32 bits, for an arithmetic shift as
// for a logical one.
__attribute__((target("avx2"))) inline __m256i Mul8(__m256i c, __m256i cOdd, __m256i d, __m256i dOdd) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(c, d), 12);
  const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(cOdd, dOdd), 20);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

struct Twiddle8 {
  __m256i c, cOdd, s, sOdd;
};

__attribute__((target("avx2"))) inline Twiddle8 LoadTwiddle8(__m256i c, __m256i s) {
  return Twiddle8{c, _mm256_srli_epi64(c, 32), s, _mm256_srli_epi64(s, 32)};
}

__attribute__((target("avx2"))) inline __m256i Load8(const uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void Store8(uint32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Eight butterflies of adjacent tops: the sums stored, the rotated
// differences x (re) and y (im) returned for the caller to place.
__attribute__((target("avx2"))) inline void Butterfly8(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re,
                                                       uint32_t* im, uint32_t top, uint32_t bottom,
                                                       const Twiddle8& t, __m256i* x, __m256i* y) {
  const __m256i tr = Load8(srcRe + top), ti = Load8(srcIm + top);
  const __m256i br = Load8(srcRe + bottom), bi = Load8(srcIm + bottom);
  Store8(re + top, _mm256_add_epi32(tr, br));
  Store8(im + top, _mm256_add_epi32(ti, bi));
  const __m256i dr = _mm256_sub_epi32(tr, br), di = _mm256_sub_epi32(ti, bi);
  const __m256i drOdd = _mm256_srli_epi64(dr, 32), diOdd = _mm256_srli_epi64(di, 32);
  *x = _mm256_add_epi32(Mul8(t.c, t.cOdd, dr, drOdd), Mul8(t.s, t.sOdd, di, diOdd));
  *y = _mm256_sub_epi32(Mul8(t.c, t.cOdd, di, diOdd), Mul8(t.s, t.sOdd, dr, drOdd));
}

// A stage h >= 16: eight twiddles at a time, for every group.
__attribute__((target("avx2"))) void Avx2Stage(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re,
                                               uint32_t* im, uint32_t h, const int32_t* c, const int32_t* s) {
  const uint32_t quarter = h / 2;
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t j = 0; j < quarter; j += 8) {
    const Twiddle8 t = LoadTwiddle8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j)));
    for (uint32_t g = j; g < kVcFftSize; g += 2 * h) {
      __m256i x, y;
      Butterfly8(srcRe, srcIm, re, im, g, g + h, t, &x, &y);
      Store8(re + g + h, x);
      Store8(im + g + h, y);
      Butterfly8(srcRe, srcIm, re, im, g + quarter, g + quarter + h, t, &x, &y);
      Store8(re + g + quarter + h, y);
      Store8(im + g + quarter + h, _mm256_sub_epi32(zero, x));
    }
  }
}

// Stage 8: a group's eight tops are its two halves, four twiddles each, the
// upper four turned.
__attribute__((target("avx2"))) void Avx2Stage8(uint32_t* re, uint32_t* im, const int32_t* c, const int32_t* s) {
  const Twiddle8 t = LoadTwiddle8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
                                  _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t g = 0; g < kVcFftSize; g += 16) {
    __m256i x, y;
    Butterfly8(re, im, re, im, g, g + 8, t, &x, &y);
    Store8(re + g + 8, _mm256_blend_epi32(x, y, 0xF0));
    Store8(im + g + 8, _mm256_blend_epi32(y, _mm256_sub_epi32(zero, x), 0xF0));
  }
}

// Rows to columns: lane i of column p is entry p of row i.
__attribute__((target("avx2"))) inline void Transpose8(__m256i* v) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int p = 0; p < 4; ++p) {
    v[p] = _mm256_permute2x128_si256(u[p], u[p + 4], 0x20);
    v[p + 4] = _mm256_permute2x128_si256(u[p], u[p + 4], 0x31);
  }
}

// The product by twiddle 512 in every lane.
__attribute__((target("avx2"))) inline __m256i MulK8(__m256i k, __m256i d) {
  return Mul8(k, k, d, _mm256_srli_epi64(d, 32));
}

// LastStages on eight blocks at once, one block per lane: the blocks whose
// 9-bit reversals are r .. r + 7, so each result lands in eight adjacent
// entries.
__attribute__((target("avx2"))) void Avx2LastPass(VcXpcmState* vc) {
  const uint32_t* srcRe = reinterpret_cast<const uint32_t*>(vc->workRe);
  const uint32_t* srcIm = reinterpret_cast<const uint32_t*>(vc->workIm);
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->fftRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->fftIm);
  const __m256i k = _mm256_set1_epi32(vc->quarterSine[512]);
  const __m256i zero = _mm256_setzero_si256();
  constexpr uint32_t kBlocks = kVcFftSize / kLastBlock;
  for (uint32_t r = 0; r < kBlocks; r += 8) {
    __m256i xr[8], xi[8];
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t block = kBitReverse.index[kLastBlock * (r + i)];
      xr[i] = Load8(srcRe + kLastBlock * block);
      xi[i] = Load8(srcIm + kLastBlock * block);
    }
    Transpose8(xr);
    Transpose8(xi);
    const __m256i a0r = _mm256_add_epi32(xr[0], xr[4]), a0i = _mm256_add_epi32(xi[0], xi[4]);
    const __m256i b0r = _mm256_sub_epi32(xr[0], xr[4]), b0i = _mm256_sub_epi32(xi[0], xi[4]);
    const __m256i a1r = _mm256_add_epi32(xr[1], xr[5]), a1i = _mm256_add_epi32(xi[1], xi[5]);
    const __m256i p1 = MulK8(k, _mm256_sub_epi32(xr[1], xr[5])), q1 = MulK8(k, _mm256_sub_epi32(xi[1], xi[5]));
    const __m256i b1r = _mm256_add_epi32(p1, q1), b1i = _mm256_sub_epi32(q1, p1);
    const __m256i a2r = _mm256_add_epi32(xr[2], xr[6]), a2i = _mm256_add_epi32(xi[2], xi[6]);
    const __m256i b2r = _mm256_sub_epi32(xi[2], xi[6]), b2i = _mm256_sub_epi32(xr[6], xr[2]);
    const __m256i a3r = _mm256_add_epi32(xr[3], xr[7]), a3i = _mm256_add_epi32(xi[3], xi[7]);
    const __m256i p3 = MulK8(k, _mm256_sub_epi32(xr[3], xr[7])), q3 = MulK8(k, _mm256_sub_epi32(xi[3], xi[7]));
    const __m256i b3r = _mm256_sub_epi32(q3, p3), b3i = _mm256_sub_epi32(zero, _mm256_add_epi32(p3, q3));
    const __m256i c0r = _mm256_add_epi32(a0r, a2r), c0i = _mm256_add_epi32(a0i, a2i);
    const __m256i c2r = _mm256_sub_epi32(a0r, a2r), c2i = _mm256_sub_epi32(a0i, a2i);
    const __m256i c1r = _mm256_add_epi32(a1r, a3r), c1i = _mm256_add_epi32(a1i, a3i);
    const __m256i c3r = _mm256_sub_epi32(a1i, a3i), c3i = _mm256_sub_epi32(a3r, a1r);
    const __m256i d0r = _mm256_add_epi32(b0r, b2r), d0i = _mm256_add_epi32(b0i, b2i);
    const __m256i d2r = _mm256_sub_epi32(b0r, b2r), d2i = _mm256_sub_epi32(b0i, b2i);
    const __m256i d1r = _mm256_add_epi32(b1r, b3r), d1i = _mm256_add_epi32(b1i, b3i);
    const __m256i d3r = _mm256_sub_epi32(b1i, b3i), d3i = _mm256_sub_epi32(b3r, b1r);
    Store8(re + r, _mm256_add_epi32(c0r, c1r));
    Store8(im + r, _mm256_add_epi32(c0i, c1i));
    Store8(re + (4u << 9) + r, _mm256_sub_epi32(c0r, c1r));
    Store8(im + (4u << 9) + r, _mm256_sub_epi32(c0i, c1i));
    Store8(re + (2u << 9) + r, _mm256_add_epi32(c2r, c3r));
    Store8(im + (2u << 9) + r, _mm256_add_epi32(c2i, c3i));
    Store8(re + (6u << 9) + r, _mm256_sub_epi32(c2r, c3r));
    Store8(im + (6u << 9) + r, _mm256_sub_epi32(c2i, c3i));
    Store8(re + (1u << 9) + r, _mm256_add_epi32(d0r, d1r));
    Store8(im + (1u << 9) + r, _mm256_add_epi32(d0i, d1i));
    Store8(re + (5u << 9) + r, _mm256_sub_epi32(d0r, d1r));
    Store8(im + (5u << 9) + r, _mm256_sub_epi32(d0i, d1i));
    Store8(re + (3u << 9) + r, _mm256_add_epi32(d2r, d3r));
    Store8(im + (3u << 9) + r, _mm256_add_epi32(d2i, d3i));
    Store8(re + (7u << 9) + r, _mm256_sub_epi32(d2r, d3r));
    Store8(im + (7u << 9) + r, _mm256_sub_epi32(d2i, d3i));
  }
}

QV_AVX2_ENTRY void Avx2Fft(VcXpcmState* vc) {
  const uint32_t* srcRe = reinterpret_cast<const uint32_t*>(vc->fftRe);
  const uint32_t* srcIm = reinterpret_cast<const uint32_t*>(vc->fftIm);
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->workRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->workIm);
  for (uint32_t h = kVcFftSize / 2; h >= 16; h >>= 1) {
    Avx2Stage(srcRe, srcIm, re, im, h, vc->twiddleC + TwiddleOffset(h), vc->twiddleS + TwiddleOffset(h));
    srcRe = re;
    srcIm = im;
  }
  Avx2Stage8(re, im, vc->twiddleC + TwiddleOffset(8), vc->twiddleS + TwiddleOffset(8));
  Avx2LastPass(vc);
}
#endif

}  // namespace

bool VcFftKernelAvailable(VcFftKernel kernel) {
  if (kernel == kVcFftPortable) return true;
#if QV_VC_AVX2
  if (kernel == kVcFftAvx2) return __builtin_cpu_supports("avx2") != 0;
#endif
  return false;
}

void VcFftWith(VcXpcmState* vc, VcFftKernel kernel) {
#if QV_VC_AVX2
  if (kernel == kVcFftAvx2) {
    Avx2Fft(vc);
    return;
  }
#endif
  (void)kernel;
  PortableFft(vc);
}

// Radix-2 decimation in frequency with twiddle k = (T[1024 - k], T[k]); the
// second half of a group (j >= h / 2) uses the first half's twiddles turned
// by a quarter. Sums wrap at 32 bits. The butterflies of a stage are
// independent, so they run in any order, several at once, with twiddle 0
// taken without its products; none of that changes a bit of the result.
void VcFft(VcXpcmState* vc) {
  VcFftWith(vc, VcFftKernelAvailable(kVcFftAvx2) ? kVcFftAvx2 : kVcFftPortable);
}

namespace {

inline int32_t Clamp16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// The filter over one frame's output samples, `channels` filters taking
// them in turn from lpfChannel on; 1 and 2 channels keep their values in
// registers. The filter value stays between its input and its last value,
// so the product fits 32 bits and the output fits 16.
template <uint32_t kChannels>
void LowPass(VcXpcmState* vc, const int32_t* head) {
  const uint32_t channels = kChannels != 0 ? kChannels : vc->lpfChannels;
  const auto input = [vc, head](uint32_t t) { return t < kVcOverlap ? head[t] : Clamp16(vc->fftRe[t] >> 10); };
  const auto step = [](int32_t& value, int32_t v) { value += ((v - value) * kLowPassGain) >> 16; };
  uint8_t* out = vc->pcmFrame;
  uint32_t c = vc->lpfChannel;
  if (kChannels == 1) {
    int32_t value = vc->lpfValue[0];
    for (uint32_t t = 0; t < kVcOutputSamples; ++t) {
      step(value, input(t));
      WriteLE16(out + 2 * t, static_cast<uint32_t>(value));
    }
    vc->lpfValue[0] = value;
  } else if (kChannels == 2) {
    // An even count of samples: the pair starting at c, and c again after.
    int32_t first = vc->lpfValue[c], second = vc->lpfValue[c ^ 1];
    for (uint32_t t = 0; t < kVcOutputSamples; t += 2) {
      step(first, input(t));
      step(second, input(t + 1));
      WriteLE16(out + 2 * t, static_cast<uint32_t>(first));
      WriteLE16(out + 2 * t + 2, static_cast<uint32_t>(second));
    }
    vc->lpfValue[c] = first;
    vc->lpfValue[c ^ 1] = second;
  } else {
    for (uint32_t t = 0; t < kVcOutputSamples; ++t) {
      step(vc->lpfValue[c], input(t));
      WriteLE16(out + 2 * t, static_cast<uint32_t>(vc->lpfValue[c]));
      c = c + 1 == channels ? 0 : c + 1;
    }
    vc->lpfChannel = c;
  }
}

}  // namespace

// The first 32 samples crossfade from the last frame's overlap, the last 32
// become the next one's; every sample is clamped, and those in between go
// through the low-pass to the output.
void VcSynthesise(VcXpcmState* vc) {
  int32_t head[kVcOverlap];
  for (uint32_t t = 0; t < kVcOverlap; ++t) {
    const int32_t v = vc->fftRe[t] >> 10;
    head[t] = Clamp16((static_cast<int32_t>(t) * v + static_cast<int32_t>(kVcOverlap - t) * vc->overlap[t]) >> 5);
  }
  for (uint32_t t = kVcOutputSamples; t < kVcFftSize; ++t) vc->overlap[t - kVcOutputSamples] = Clamp16(vc->fftRe[t] >> 10);
  switch (vc->lpfChannels) {
    case 1: LowPass<1>(vc, head); break;
    case 2: LowPass<2>(vc, head); break;
    default: LowPass<0>(vc, head); break;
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
