// XA ADPCM (Konami Gungage). No header: the stream is a run of blocks,
//   block +0x0000(0x4000): 1024 left-channel frames
//         +0x4000(0x4000): 1024 right-channel frames, played with the left ones pairwise
//   frame +0x00(1): shift in the low nibble, filter number in the high nibble
//         +0x01(1): flag byte, looked at only by the probe
//         +0x02(14): 28 four-bit codes, low nibble first
// The history keeps the unclamped filter output; only the written sample is
// clamped. Blocks are read whole, straight from the stream; when the stream
// runs out the decoder goes on at the loop block by itself, so a looped track
// plays without end and RenderFrames decides where it stops.
#include "core/xa_adpcm.h"

#include <cstring>

#include "core/codec.h"

#include "core/cpu_features.h"

namespace {

// The PlayStation SPU ADPCM prediction coefficients, in 1/64, by filter number.
struct XaFilter {
  int8_t k0;
  int8_t k1;
};
static constexpr XaFilter kXaFilters[5] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// Built-in loop points of the known tracks: the first block's hash and the
// block at which the track loops. Searched in order; the end entry's hash is
// never compared.
struct XaLoopEntry {
  uint16_t hash;
  int16_t loopBlock;
};
static constexpr XaLoopEntry kXaLoopTable[] = {
    {0x2D00, 26}, {0x69B0, 10}, {0xE317, 22}, {0x3951, 86},  {0xEEBB, 26}, {0x182E, 16}, {0xC067, 88},
    {0x9727, 50}, {0x7077, 72}, {0x935D, 15}, {0xBE2F, 20},  {0xB6E3, 82}, {0xC605, 170}, {0xF924, 50},
    {0xC552, 36}, {0xE9D8, 42}, {0xD8A0, 6},  {0xAE20, 2},   {0x2911, 10}, {0x3F89, 110}, {0x0D1E, 42},
    {0x0000, -1},
};

// Filter numbers 5..15 lie past the table: such a frame predicts nothing, as filter 0.
XaFilter FilterOf(uint32_t number) { return kXaFilters[number < 5 ? number : 0]; }

// One sample: the code in the top bits of a 16-bit word, scaled down by the
// shift, plus the prediction. 32-bit sums wrap; the shifts are arithmetic.
inline int32_t NextValue(uint32_t code, uint32_t shift, XaFilter filter, int32_t s1, int32_t s2) {
  const int32_t scaled = static_cast<int16_t>(static_cast<uint16_t>(code << 12)) >> shift;
  const uint32_t sum = static_cast<uint32_t>(filter.k0) * static_cast<uint32_t>(s1) +
                       static_cast<uint32_t>(filter.k1) * static_cast<uint32_t>(s2);
  return static_cast<int32_t>(static_cast<uint32_t>(scaled) + static_cast<uint32_t>(static_cast<int32_t>(sum) >> 6));
}

inline void WriteClamped(uint8_t* out, int32_t value) {
  WriteLE16(out, value > 32767 ? 32767 : (value < -32768 ? -32768 : value));
}

// Four samples clamped and written in a row; SSE2's saturating pack is the
// clamp to 16 bits.
inline void WriteClampedFour(uint8_t* out, int32_t a, int32_t b, int32_t c, int32_t d) {
#if defined(__SSE2__)
  const __m128i packed = _mm_packs_epi32(_mm_setr_epi32(a, b, c, d), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
#else
  WriteClamped(out, a);
  WriteClamped(out + 2, b);
  WriteClamped(out + 4, c);
  WriteClamped(out + 6, d);
#endif
}

#if QV_X86_VECTORS && !defined(__SSE2__)
// The 32-bit builds, where SSE2 is chosen at run time: a frame pair's
// samples are gathered first and clamped by the saturating pack in one call.
#define QV_XA_PACK_AT_RUN_TIME 1
QV_SSE2_ENTRY void PackClampedSse2(const int32_t* values, uint32_t count, uint8_t* out) {
  for (uint32_t i = 0; i < count; i += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(low, high));
  }
}
#else
#define QV_XA_PACK_AT_RUN_TIME 0
#endif

// Reads the next block; a short read continues at the loop block, or ends
// the data when there is none.
bool LoadBlock(Decoder* dec) {
  XaState& xa = dec->work.xaAdpcm;
  if (StreamRead(dec, xa.blockBuffer, kXaBlockBytes) == kXaBlockBytes) return true;
  if (xa.loopBlock < 0) return false;
  StreamSeek(dec, static_cast<uint32_t>(xa.loopBlock) * kXaBlockBytes);
  // The loop block lies inside the stream (the probe drops any other), so
  // this read is whole unless the stream fails; its count is not looked at.
  StreamRead(dec, xa.blockBuffer, kXaBlockBytes);
  return true;
}

// The shifts and filter numbers of the frame pair that starts at `left`.
void StartFrame(Decoder* dec, const uint8_t* left) {
  const uint8_t* right = left + kXaHalfBlockBytes;
  dec->stepIndex[0] = static_cast<int8_t>(left[0] & 0x0F);
  dec->stepIndex[1] = static_cast<int8_t>(right[0] & 0x0F);
  dec->stepIndex[2] = static_cast<int8_t>(left[0] >> 4);
  dec->stepIndex[3] = static_cast<int8_t>(right[0] >> 4);
}

// One stereo sample frame, the definition that the whole-frame path mirrors.
// False at the end of the data.
bool DecodeStereoFrame(Decoder* dec) {
  XaState& xa = dec->work.xaAdpcm;
  const uint8_t* left = xa.blockBuffer + xa.frameOffset;
  const uint8_t* right = left + kXaHalfBlockBytes;
  if (dec->bitPos == 0) {
    if (xa.frameOffset == 0 && !LoadBlock(dec)) return false;
    StartFrame(dec, left);
  }
  const uint32_t at = 2 + dec->bitPos / 2u;
  const uint32_t nibble = (dec->bitPos & 1) * 4;
  const uint32_t codes[2] = {(left[at] >> nibble) & 0x0Fu, (right[at] >> nibble) & 0x0Fu};
  if (++dec->bitPos == kXaSamplesPerFrame) {
    dec->bitPos = 0;
    xa.frameOffset = (xa.frameOffset + kXaFrameBytes) & (kXaHalfBlockBytes - 1);  // 0 after a block's last frame
  }
  for (uint32_t c = 0; c < 2; ++c) {
    const int32_t value = NextValue(codes[c], static_cast<uint32_t>(dec->stepIndex[c]),
                                    FilterOf(static_cast<uint32_t>(dec->stepIndex[c + 2])), dec->predictor[c],
                                    dec->predictor[c + 2]);
    dec->predictor[c + 2] = dec->predictor[c];
    dec->predictor[c] = value;
  }
  return true;
}

// The 28 samples of a left frame and the right frame paired with it, the
// two channels side by side: their chains are independent, and the
// processor overlaps them. `emit(i, l0, r0, l1, r1)` takes samples i and
// i + 1 of both channels, unclamped.
template <typename Emit>
void RunFramePair(const uint8_t* left, const uint8_t* right, int32_t* history, Emit emit) {
  const uint32_t leftShift = left[0] & 0x0F, rightShift = right[0] & 0x0F;
  const XaFilter leftFilter = FilterOf(left[0] >> 4u), rightFilter = FilterOf(right[0] >> 4u);
  int32_t l1 = history[0], l2 = history[2], r1 = history[1], r2 = history[3];
  for (uint32_t i = 0; i < kXaSamplesPerFrame; i += 2) {
    const uint32_t leftCodes = left[2 + i / 2], rightCodes = right[2 + i / 2];
    const int32_t leftFirst = NextValue(leftCodes & 0x0Fu, leftShift, leftFilter, l1, l2);
    const int32_t rightFirst = NextValue(rightCodes & 0x0Fu, rightShift, rightFilter, r1, r2);
    const int32_t leftSecond = NextValue(leftCodes >> 4u, leftShift, leftFilter, leftFirst, l1);
    const int32_t rightSecond = NextValue(rightCodes >> 4u, rightShift, rightFilter, rightFirst, r1);
    emit(i, leftFirst, rightFirst, leftSecond, rightSecond);
    l2 = leftFirst;
    l1 = leftSecond;
    r2 = rightFirst;
    r1 = rightSecond;
  }
  history[0] = l1;
  history[1] = r1;
  history[2] = l2;
  history[3] = r2;
}

// A call that wants part of the next frame pair: the pair is decoded whole
// into held, and its frames are handed out from there, by this call and
// the next. The history is what the per-sample step would have at each
// point, so that a seek from the middle of the frame keeps it as before.
uint32_t TakeHeldFrames(Decoder* dec, uint8_t*& out, uint32_t wanted) {
  XaState& xa = dec->work.xaAdpcm;
  const uint32_t from = dec->bitPos;
  const uint32_t take = wanted < kXaSamplesPerFrame - from ? wanted : kXaSamplesPerFrame - from;
  for (uint32_t k = from; k < from + take; ++k) {
    WriteClamped(out, xa.held[k][0]);
    WriteClamped(out + 2, xa.held[k][1]);
    out += 4;
  }
  // The history after the last frame taken: it and the one before it (the
  // frame's start history before its first).
  const uint32_t last = from + take - 1;
  for (uint32_t c = 0; c < 2; ++c) {
    dec->predictor[c + 2] = last >= 1 ? xa.held[last - 1][c] : dec->predictor[c];
    dec->predictor[c] = xa.held[last][c];
  }
  dec->bitPos = static_cast<uint8_t>(from + take);
  if (dec->bitPos == kXaSamplesPerFrame) {
    dec->bitPos = 0;
    xa.holding = 0;
    xa.frameOffset = (xa.frameOffset + kXaFrameBytes) & (kXaHalfBlockBytes - 1);  // 0 after a block's last frame
  }
  return take;
}

uint32_t XaDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  XaState& xa = dec->work.xaAdpcm;
  uint32_t done = 0;
  while (done < frames) {
    // Whole frames of the block in memory, state in locals: the common case.
    if (dec->bitPos == 0 && frames - done >= kXaSamplesPerFrame) {
      if (xa.frameOffset == 0 && !LoadBlock(dec)) break;
      const uint32_t inBlock = (kXaHalfBlockBytes - xa.frameOffset) / kXaFrameBytes;
      const uint32_t wanted = (frames - done) / kXaSamplesPerFrame;
      const uint32_t count = wanted < inBlock ? wanted : inBlock;
      int32_t history[4] = {dec->predictor[0], dec->predictor[1], dec->predictor[2], dec->predictor[3]};
      const uint8_t* left = xa.blockBuffer + xa.frameOffset;
#if QV_XA_PACK_AT_RUN_TIME
      const bool pack = CpuHasSse2();
#endif
      for (uint32_t k = 0; k < count; ++k) {
#if QV_XA_PACK_AT_RUN_TIME
        if (pack) {
          static_assert(2 * kXaSamplesPerFrame % 8 == 0, "whole packs of eight samples");
          int32_t values[2 * kXaSamplesPerFrame];
          RunFramePair(left, left + kXaHalfBlockBytes, history,
                       [&values](uint32_t i, int32_t l0, int32_t r0, int32_t l1, int32_t r1) {
                         values[2 * i] = l0;
                         values[2 * i + 1] = r0;
                         values[2 * i + 2] = l1;
                         values[2 * i + 3] = r1;
                       });
          PackClampedSse2(values, 2 * kXaSamplesPerFrame, out);
          out += 4 * kXaSamplesPerFrame;
          left += kXaFrameBytes;
          continue;
        }
#endif
        RunFramePair(left, left + kXaHalfBlockBytes, history,
                     [&out](uint32_t, int32_t l0, int32_t r0, int32_t l1, int32_t r1) {
                       WriteClampedFour(out, l0, r0, l1, r1);
                       out += 8;
                     });
        left += kXaFrameBytes;
      }
      for (uint32_t c = 0; c < 4; ++c) dec->predictor[c] = history[c];
      StartFrame(dec, left - kXaFrameBytes);
      xa.frameOffset = (xa.frameOffset + count * kXaFrameBytes) & (kXaHalfBlockBytes - 1);
      done += count * kXaSamplesPerFrame;
      continue;
    }
    if (dec->bitPos == 0 && out != nullptr) {
      if (xa.frameOffset == 0 && !LoadBlock(dec)) break;
      const uint8_t* left = xa.blockBuffer + xa.frameOffset;
      int32_t history[4] = {dec->predictor[0], dec->predictor[1], dec->predictor[2], dec->predictor[3]};
      RunFramePair(left, left + kXaHalfBlockBytes, history,
                   [&xa](uint32_t i, int32_t l0, int32_t r0, int32_t l1, int32_t r1) {
                     xa.held[i][0] = l0;
                     xa.held[i][1] = r0;
                     xa.held[i + 1][0] = l1;
                     xa.held[i + 1][1] = r1;
                   });
      StartFrame(dec, left);
      xa.holding = 1;
    }
    if (xa.holding) {
      done += TakeHeldFrames(dec, out, frames - done);
      continue;
    }
    // Inside a frame that a seek entered, or discarding: a sample at a time.
    if (!DecodeStereoFrame(dec)) break;
    if (out != nullptr) {
      WriteClamped(out, dec->predictor[0]);
      WriteClamped(out + 2, dec->predictor[1]);
      out += 4;
    }
    ++done;
  }
  return done;
}

// Straight to the start of the target's block, then decoding forward inside
// it. A logical block past the end maps into the loop when looping is on; the
// prediction history is kept as it is.
void XaSeek(Decoder* dec, uint32_t frame) {
  XaState& xa = dec->work.xaAdpcm;
  const bool looping = dec->loopEnabled != 0 && dec->loopFrames != 0;
  const uint32_t logical = frame / kXaFramesPerBlock;
  uint32_t physical = logical;
  if (looping && xa.loopBlock >= 0 && logical >= xa.blockCount) {
    const uint32_t loopStart = static_cast<uint32_t>(xa.loopBlock);
    physical = loopStart + (logical - xa.blockCount) % (xa.blockCount - loopStart);
  }
  // Past the last whole block every read is short, as at its end; stopping
  // there keeps the offset from wrapping 32 bits.
  if (physical > xa.blockCount) physical = xa.blockCount;
  dec->currentFrame = kXaFramesPerBlock * logical;
  StreamSeek(dec, physical * kXaBlockBytes);
  dec->bitPos = 0;
  xa.frameOffset = 0;
  xa.holding = 0;
  // The first block starts from silence, as at the open: a sound played
  // again from its start sounds as it did the first time. Elsewhere the
  // history goes on, as it does where the loop jumps back.
  if (logical == 0) {
    for (int c = 0; c < 4; ++c) dec->predictor[c] = 0;
  }
  uint32_t reached = dec->currentFrame;
  while (reached < frame && DecodeStereoFrame(dec)) ++reached;
  // Without looping the position never passes the end of the sound.
  if (!looping && reached > dec->totalFrames) reached = dec->totalFrames;
  dec->currentFrame = reached;
}

// Blocks are read whole by the codec, not through inBuf.
void XaReset(Decoder* dec) {
  RewindStream(dec);
  dec->work.xaAdpcm.frameOffset = 0;
  dec->work.xaAdpcm.holding = 0;
}

// The 16-bit rotate-and-xor hash of one block, the key of the loop table.
uint16_t XaHashBlock(const uint8_t* block) {
  uint32_t hash = 0;
  for (uint32_t i = 0; i < kXaBlockBytes; ++i) hash = (((hash << 1) | (hash >> 15)) & 0xFFFF) ^ block[i];
  return static_cast<uint16_t>(hash);
}

// The loop block of a known track, or -1.
int32_t XaFindLoopBlock(uint16_t hash) {
  for (const XaLoopEntry& entry : kXaLoopTable) {
    if (entry.loopBlock < 0 || entry.hash == hash) return entry.loopBlock;
  }
  return -1;
}

}  // namespace

const CodecEntries kXaAdpcmCodec = {
    .id = kCodecXaAdpcm,
    .name = "XA-ADPCM",
    .decode = XaDecode,
    .seek = XaSeek,
    .reset = XaReset,
    .close = nullptr,
};

bool XaSetUp(Decoder* dec, uint32_t streamSize) {
  // 56 bytes of sound for every 16 stream bytes: past about 1.2 GB of stream
  // that count wraps 32 bits, and the sound would seem a fraction of itself.
  if (uint64_t{streamSize >> 4} * 56 > 0xFFFFFFFFu) return false;
  XaState& xa = dec->work.xaAdpcm;
  xa.frameOffset = 0;
  xa.holding = 0;
  xa.blockCount = streamSize >> 15;
  xa.framesPerBlock = kXaFramesPerBlock;
  // A stream shorter than a block is hashed with zeros after its bytes.
  memset(xa.blockBuffer, 0, sizeof xa.blockBuffer);
  StreamSeek(dec, 0);
  StreamRead(dec, xa.blockBuffer, kXaBlockBytes);
  xa.loopBlock = XaFindLoopBlock(XaHashBlock(xa.blockBuffer));
  // A shortened copy of a known track may end before its loop block: no loop.
  if (xa.loopBlock >= 0 && static_cast<uint32_t>(xa.loopBlock) >= xa.blockCount) xa.loopBlock = -1;
  if (xa.loopBlock >= 0) dec->loopFrames = (xa.blockCount - static_cast<uint32_t>(xa.loopBlock)) * kXaFramesPerBlock;
  return true;
}
