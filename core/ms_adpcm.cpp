// Microsoft ADPCM in the KID "WAF" container:
//   0x00(4): "WAF" and a zero byte
//   0x06(2): channels, 1 or 2
//   0x08(4): sample rate
//   0x10(2): block size in bytes
//   0x14(2): samples per block, per channel
//   0x16(2): K, coefficient pairs, at most 256
//   0x18(4*K): pairs of s16 coefficients
//   0x18+4*K(4): data size in bytes
//   0x1C+4*K: the blocks, back to back
// The blocks are standard Microsoft ADPCM, but each block header is read from
// the byte that follows the previous block's last code, not from the block's
// stored position: only a seek uses the block size.
#include "core/ms_adpcm.h"

#include <cstring>

#include "core/codec.h"

// Stereo runs decode both channels side by side in the lanes of one vector
// register where the processor has SSE2 (every x86-64 one, and chosen at run
// time in the 32-bit builds).
#include "core/cpu_features.h"
#define QV_MS_VECTOR QV_X86_VECTORS

namespace {

// By the 4-bit code: the Microsoft ADPCM adaptation table, and the code as a
// signed value, -8..7. One record, so that a decoding loop holds one base.
struct CodeTables {
  int16_t adaptation[16];
  int8_t signedCode[16];
};
static constexpr CodeTables kCodes = {
    {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230},
    {0, 1, 2, 3, 4, 5, 6, 7, -8, -7, -6, -5, -4, -3, -2, -1},
};

constexpr int32_t kMinDelta = 16;

// One channel's predictor state, held in locals while a run is decoded.
struct MsChannel {
  int32_t sample1;  // newest sample
  int32_t sample2;
  int32_t delta;
  int32_t coef1;
  int32_t coef2;
};

// One coded sample: the single definition both the per-sample step and the
// block runs use. 32-bit sums and products wrap; the shift is arithmetic.
inline int32_t ApplyCode(MsChannel& ch, uint32_t code) {
  const uint32_t sum = static_cast<uint32_t>(ch.coef1) * static_cast<uint32_t>(ch.sample1) +
                       static_cast<uint32_t>(ch.coef2) * static_cast<uint32_t>(ch.sample2);
  const int32_t prediction = static_cast<int32_t>(sum) >> 8;
  const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(prediction) +
                                             static_cast<uint32_t>(ch.delta) * static_cast<uint32_t>(kCodes.signedCode[code]));
  // Sound rarely clips: a branch taken only then keeps the clamp off the
  // chain from one sample to the next.
  int32_t result = value;
  if (__builtin_expect(static_cast<uint32_t>(value) + 32768u > 65535u, 0)) result = value < 0 ? -32768 : 32767;
  ch.sample2 = ch.sample1;
  ch.sample1 = result;
  const int32_t adapted =
      static_cast<int32_t>(static_cast<uint32_t>(kCodes.adaptation[code]) * static_cast<uint32_t>(ch.delta)) >> 8;
  ch.delta = adapted < kMinDelta ? kMinDelta : adapted;
  return result;
}

MsChannel LoadChannel(const MsAdpcmState& ms, uint32_t c) {
  const uint32_t p = static_cast<uint32_t>(ms.coefIndex[c]);
  return MsChannel{ms.sample1[c], ms.sample2[c], ms.delta[c], ms.coef1[p], ms.coef2[p]};
}

void StoreChannel(MsAdpcmState& ms, uint32_t c, const MsChannel& ch) {
  ms.sample1[c] = ch.sample1;
  ms.sample2[c] = ch.sample2;
  ms.delta[c] = ch.delta;
}

// Blocks restart from their own headers, so whole blocks are decoded up to
// kBlocksSideBySide at a time: the chains from one sample to the next,
// independent from block to block, overlap in the processor instead of
// waiting on one another.
constexpr uint32_t kBlocksSideBySide = 4;
constexpr uint32_t kHeaderBytesPerChannel = 7;

// kBlocks whole mono blocks from `in`: the first one's header is already in
// `ms` (its codes start at `in`), each later one's header lies right after
// the previous block's last code byte. Writes every block's frames, its two
// header samples first. The blocks hold whole code bytes.
template <uint32_t kBlocks>
void MonoBlocksSideBySide(const MsAdpcmState& ms, const uint8_t* in, uint8_t* out) {
  const uint32_t codeBytes = (ms.samplesPerBlock - 2) / 2;
  MsChannel ch[kBlocks];
  const uint8_t* code[kBlocks];
  uint8_t* to[kBlocks];
  const uint8_t* at = in;
  for (uint32_t b = 0; b < kBlocks; ++b) {
    if (b == 0) {
      ch[b] = LoadChannel(ms, 0);
    } else {
      // 0x00(1): coefficient pair, 0x01(2): delta, 0x03(2): sample1, 0x05(2): sample2
      const auto s16 = [&](uint32_t i) { return static_cast<int32_t>(static_cast<int16_t>(ReadLE16(at + i))); };
      const uint32_t pair = at[0];
      ch[b] = MsChannel{s16(3), s16(5), s16(1), ms.coef1[pair], ms.coef2[pair]};
      at += kHeaderBytesPerChannel;
    }
    to[b] = out + static_cast<size_t>(b) * ms.samplesPerBlock * 2;
    PutSample16<true>(to[b], ch[b].sample2);
    PutSample16<true>(to[b], ch[b].sample1);
    code[b] = at;
    at += codeBytes;
  }
  for (uint32_t i = 0; i < codeBytes; ++i) {
    for (uint32_t b = 0; b < kBlocks; ++b) {
      const uint32_t byte = code[b][i];
      PutSample16<true>(to[b], ApplyCode(ch[b], byte >> 4));
      PutSample16<true>(to[b], ApplyCode(ch[b], byte & 0x0F));
    }
  }
}

// ApplyCode on both channels of `run` stereo frames, two frames a turn: the
// history moves without copies between registers.
template <bool kWrite>
void StereoRunPortable(MsChannel& left, MsChannel& right, const uint8_t* in, uint32_t run, uint8_t*& out) {
  uint8_t* to = out;
  uint32_t i = 0;
  for (; i + 2 <= run; i += 2) {
    const uint32_t first = in[i], second = in[i + 1];
    PutSample16<kWrite>(to, ApplyCode(left, first >> 4));
    PutSample16<kWrite>(to, ApplyCode(right, first & 0x0F));
    PutSample16<kWrite>(to, ApplyCode(left, second >> 4));
    PutSample16<kWrite>(to, ApplyCode(right, second & 0x0F));
  }
  if (i < run) {
    PutSample16<kWrite>(to, ApplyCode(left, in[i] >> 4));
    PutSample16<kWrite>(to, ApplyCode(right, in[i] & 0x0F));
  }
  out = to;
}

#if QV_MS_VECTOR
// By the code byte of a stereo frame: the left code's signed value and
// adaptation, then the right one's, for the lanes below.
struct alignas(16) FrameCodes {
  int32_t lane[4];
};
struct FrameCodeTable {
  FrameCodes byte[256];
};
constexpr FrameCodeTable MakeFrameCodes() {
  FrameCodeTable t{};
  for (uint32_t b = 0; b < 256; ++b) {
    t.byte[b].lane[0] = kCodes.signedCode[b >> 4];
    t.byte[b].lane[1] = kCodes.adaptation[b >> 4];
    t.byte[b].lane[2] = kCodes.signedCode[b & 0x0F];
    t.byte[b].lane[3] = kCodes.adaptation[b & 0x0F];
  }
  return t;
}
static constexpr FrameCodeTable kFrameCodes = MakeFrameCodes();

// One stereo block's lanes. The history is 16-bit words, (sample1, sample2)
// of the left in the first 32-bit lane and of the right in the second, so
// that one multiply-add forms both predictions with their 32-bit wrapping
// sums; the deltas are in lanes 0 and 2, where the 32-bit multiply keeps the
// low 32 bits of each product; packing to 16 bits with saturation is the
// clamp.
struct BlockLanes {
  __m128i history;
  __m128i coef;
  __m128i delta;
};

QV_SSE2 inline BlockLanes LanesOf(const MsChannel& left, const MsChannel& right) {
  const auto word = [](int32_t v) { return static_cast<int16_t>(v); };
  return BlockLanes{
      _mm_setr_epi16(word(left.sample1), word(left.sample2), word(right.sample1), word(right.sample2), 0, 0, 0, 0),
      _mm_setr_epi16(word(left.coef1), word(left.coef2), word(right.coef1), word(right.coef2), 0, 0, 0, 0),
      _mm_setr_epi32(left.delta, 0, right.delta, 0)};
}

// ApplyCode on both channels of one stereo frame, the same arithmetic in
// vector lanes; returns the frame's two samples, left in the low half.
QV_SSE2 inline int32_t StepLanes(BlockLanes& l, uint32_t codeByte, __m128i minDelta) {
  const __m128i codes = _mm_load_si128(reinterpret_cast<const __m128i*>(&kFrameCodes.byte[codeByte]));
  const __m128i correction = _mm_shuffle_epi32(_mm_mul_epu32(l.delta, codes), _MM_SHUFFLE(2, 2, 2, 0));
  const __m128i prediction = _mm_srai_epi32(_mm_madd_epi16(l.history, l.coef), 8);
  const __m128i result = _mm_packs_epi32(_mm_add_epi32(prediction, correction), prediction);
  // (result, sample1) of each channel: the new sample1 and sample2.
  l.history = _mm_unpacklo_epi16(result, _mm_shufflelo_epi16(l.history, _MM_SHUFFLE(3, 2, 2, 0)));
  const __m128i adapted = _mm_srai_epi32(_mm_mul_epu32(_mm_srli_epi64(codes, 32), l.delta), 8);
  const __m128i low = _mm_cmplt_epi32(adapted, minDelta);
  l.delta = _mm_or_si128(_mm_andnot_si128(low, adapted), _mm_and_si128(low, minDelta));
  return _mm_cvtsi128_si32(result);
}

// Both channels of `run` stereo frames at once.
template <bool kWrite>
QV_SSE2_ENTRY void StereoRunInLanes(MsChannel& left, MsChannel& right, const uint8_t* in, uint32_t run, uint8_t*& out) {
  BlockLanes l = LanesOf(left, right);
  const __m128i minDelta = _mm_set1_epi32(kMinDelta);
  uint8_t* to = out;
  for (uint32_t i = 0; i < run; ++i) {
    const int32_t pair = StepLanes(l, in[i], minDelta);
    if (kWrite) {
      memcpy(to, &pair, sizeof pair);
      to += sizeof pair;
    }
  }
  out = to;
  left.sample1 = static_cast<int16_t>(_mm_extract_epi16(l.history, 0));
  left.sample2 = static_cast<int16_t>(_mm_extract_epi16(l.history, 1));
  right.sample1 = static_cast<int16_t>(_mm_extract_epi16(l.history, 2));
  right.sample2 = static_cast<int16_t>(_mm_extract_epi16(l.history, 3));
  left.delta = _mm_cvtsi128_si32(l.delta);
  right.delta = _mm_cvtsi128_si32(_mm_srli_si128(l.delta, 8));
}

// Stereo blocks side by side (see kBlocksSideBySide): each block's chain is
// StepLanes, as in StereoRunInLanes. Four chains and their constants fill
// the 16 vector registers.

// kBlocks whole stereo blocks from `in`: the first one's header is already
// in `ms` (its codes start at `in`), each later one's header lies right
// after the previous block's last code. Writes every block's frames, its two
// header frames first.
template <uint32_t kBlocks>
QV_SSE2_ENTRY void StereoBlocksSideBySide(const MsAdpcmState& ms, const uint8_t* in, uint8_t* out) {
  const uint32_t codes = ms.samplesPerBlock - 2;
  const uint32_t frameBytes = 4;
  const uint8_t* code[kBlocks];
  uint8_t* to[kBlocks];
  BlockLanes lanes[kBlocks];
  const uint8_t* at = in;
  for (uint32_t b = 0; b < kBlocks; ++b) {
    MsChannel left, right;
    if (b == 0) {
      left = LoadChannel(ms, 0);
      right = LoadChannel(ms, 1);
    } else {
      const auto s16 = [&](uint32_t i) { return static_cast<int32_t>(static_cast<int16_t>(ReadLE16(at + i))); };
      const uint32_t pl = at[0], pr = at[1];
      left = MsChannel{s16(6), s16(10), s16(2), ms.coef1[pl], ms.coef2[pl]};
      right = MsChannel{s16(8), s16(12), s16(4), ms.coef1[pr], ms.coef2[pr]};
      at += 2 * kHeaderBytesPerChannel;
    }
    to[b] = out + static_cast<size_t>(b) * ms.samplesPerBlock * frameBytes;
    // The header frames: sample2 of both channels, then sample1.
    PutSample16<true>(to[b], left.sample2);
    PutSample16<true>(to[b], right.sample2);
    PutSample16<true>(to[b], left.sample1);
    PutSample16<true>(to[b], right.sample1);
    lanes[b] = LanesOf(left, right);
    code[b] = at;
    at += codes;
  }
  const __m128i minDelta = _mm_set1_epi32(kMinDelta);
  for (uint32_t i = 0; i < codes; ++i) {
    for (uint32_t b = 0; b < kBlocks; ++b) {
      const int32_t pair = StepLanes(lanes[b], code[b][i], minDelta);
      memcpy(to[b] + static_cast<size_t>(i) * frameBytes, &pair, sizeof pair);
    }
  }
}
#endif

// Two input bytes, low first, as a signed 16-bit value.
int32_t ReadInputS16(Decoder* dec) {
  const int low = ReadInputByte(dec);
  const int high = ReadInputByte(dec);
  return static_cast<int16_t>(static_cast<uint16_t>(low + 256 * high));
}

// Reads one block header from the input and starts the block.
void MsReadBlockHeader(Decoder* dec) {
  MsAdpcmState& ms = dec->work.msAdpcm;
  const int first = ReadInputByte(dec);
  // The index is a byte; the end marker -1 is kept out of the table range.
  ms.coefIndex[0] = first & 0xFF;
  if (dec->channels == 2) {
    ms.coefIndex[1] = ReadInputByte(dec) & 0xFF;
    ms.delta[0] = ReadInputS16(dec);
    ms.delta[1] = ReadInputS16(dec);
    ms.sample1[0] = ReadInputS16(dec);
    ms.sample1[1] = ReadInputS16(dec);
    ms.sample2[0] = ReadInputS16(dec);
    ms.sample2[1] = ReadInputS16(dec);
  } else {
    ms.delta[0] = ReadInputS16(dec);
    ms.sample1[0] = ReadInputS16(dec);
    ms.sample2[0] = ReadInputS16(dec);
  }
  ms.blockSample = 0;
  ms.blockChannel = 0;
  dec->bitPos = 0;  // a half-used code byte of the previous block is dropped
  ms.dataEnded = first < 0 ? 1 : 0;
}

// The next sample, of blockChannel: the block state knows the channel of
// the next sample, or kEndOfData.
int32_t MsDecodeSample(Decoder* dec, uint32_t /*channel*/) {
  MsAdpcmState& ms = dec->work.msAdpcm;
  const uint32_t c = ms.blockChannel;
  int32_t result;
  if (ms.blockSample < 2) {
    if (ms.dataEnded) return kEndOfData;
    result = ms.blockSample == 0 ? ms.sample2[c] : ms.sample1[c];
  } else {
    const int nibble = ReadNibble<true>(dec);
    if (nibble < 0) return kEndOfData;
    const uint32_t code = static_cast<uint32_t>(nibble);
    dec->bitPos ^= 1;

    MsChannel ch = LoadChannel(ms, c);
    result = ApplyCode(ch, code);
    StoreChannel(ms, c, ch);
  }

  if (++ms.blockChannel == dec->channels) {
    ms.blockChannel = 0;
    // The next header starts at the byte after the last code taken.
    if (++ms.blockSample == ms.samplesPerBlock) MsReadBlockHeader(dec);
  }
  return result;
}

// Whole coded frames of the current block whose code bytes are all in the
// input buffer, with the state in locals: the same steps as MsDecodeSample
// in the same order, so the output is the same bit for bit.
template <bool kWrite>
uint32_t MsRunCodes(Decoder* dec, uint8_t*& out, uint32_t frames) {
  MsAdpcmState& ms = dec->work.msAdpcm;
  const uint32_t stereo = dec->channels == 2 ? 1 : 0;
  const uint32_t available = dec->inFill - dec->inPos;
  uint32_t run = ms.samplesPerBlock - ms.blockSample;
  if (run > frames) run = frames;
  // A stereo frame is one byte; two mono frames share one.
  const uint32_t fit = stereo ? available : 2 * available;
  if (run > fit) run = fit;
  if (run == 0) return 0;

  const uint8_t* in = dec->inBuf + dec->inPos;
  MsChannel left = LoadChannel(ms, 0);
  if (stereo) {
    MsChannel right = LoadChannel(ms, 1);
#if QV_MS_VECTOR
    if (CpuHasSse2()) {
      StereoRunInLanes<kWrite>(left, right, in, run, out);
    } else {
      StereoRunPortable<kWrite>(left, right, in, run, out);
    }
#else
    StereoRunPortable<kWrite>(left, right, in, run, out);
#endif
    StoreChannel(ms, 1, right);
    dec->inPos += run;
  } else {
    const uint32_t pairs = run / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
      const uint32_t byte = in[i];
      PutSample16<kWrite>(out, ApplyCode(left, byte >> 4));
      PutSample16<kWrite>(out, ApplyCode(left, byte & 0x0F));
    }
    dec->inPos += pairs;
    if (run & 1) {
      // The low nibble waits for the next call, as the per-sample step keeps it.
      const uint32_t byte = dec->inBuf[dec->inPos++];
      dec->inByte = static_cast<uint8_t>(byte);
      dec->bitPos ^= 1;
      PutSample16<kWrite>(out, ApplyCode(left, byte >> 4));
    }
  }
  StoreChannel(ms, 0, left);
  ms.blockSample += run;
  if (ms.blockSample == ms.samplesPerBlock) MsReadBlockHeader(dec);
  return run;
}

// Whole blocks side by side from a block's start: the frames they gave, or 0
// where they cannot run (too few frames asked, or their bytes not in reach).
uint32_t MsRunBlocks(Decoder* dec, uint8_t*& out, uint32_t frames) {
  MsAdpcmState& ms = dec->work.msAdpcm;
  const uint32_t channels = dec->channels;
  const uint32_t blocks = ms.samplesPerBlock > 2 ? frames / ms.samplesPerBlock : 0;
  // Mono blocks whose codes end inside a byte drop its other half: those go one at a time.
  const bool mono = channels == 1 && (ms.samplesPerBlock & 1) == 0;
#if QV_MS_VECTOR
  const bool stereo = channels == 2 && CpuHasSse2();
#else
  const bool stereo = false;
#endif
  if (ms.blockSample != 0 || ms.blockChannel != 0 || ms.dataEnded || blocks < 2 || !(mono || stereo)) return 0;
  const uint32_t side = blocks < kBlocksSideBySide ? blocks : kBlocksSideBySide;
  const uint32_t codeBytes = (ms.samplesPerBlock - 2) * channels / 2;
  const uint32_t need = side * codeBytes + (side - 1) * kHeaderBytesPerChannel * channels;
  if (need > kInputBufferSize / 2) return 0;
  if (dec->inFill - dec->inPos < need) TopUpInput(dec);
  if (dec->inFill - dec->inPos < need) return 0;
  // Skipped blocks leave nothing behind: the next header replaces their state.
  const uint8_t* in = dec->inBuf + dec->inPos;
  if (out != nullptr && mono) {
    if (side == 4) MonoBlocksSideBySide<4>(ms, in, out);
    if (side == 3) MonoBlocksSideBySide<3>(ms, in, out);
    if (side == 2) MonoBlocksSideBySide<2>(ms, in, out);
  }
#if QV_MS_VECTOR
  if (out != nullptr && stereo) {
    if (side == 4) StereoBlocksSideBySide<4>(ms, in, out);
    if (side == 3) StereoBlocksSideBySide<3>(ms, in, out);
    if (side == 2) StereoBlocksSideBySide<2>(ms, in, out);
  }
#endif
  dec->inPos += need;
  const uint32_t ran = side * ms.samplesPerBlock;
  if (out != nullptr) out += static_cast<size_t>(ran) * 2 * channels;
  MsReadBlockHeader(dec);
  return ran;
}

// Runs only at a frame boundary on a byte boundary; returns 0 where it
// cannot run, and the per-sample step takes over.
uint32_t MsRun(Decoder* dec, uint8_t*& out, uint32_t frames) {
  MsAdpcmState& ms = dec->work.msAdpcm;
  if (const uint32_t ran = MsRunBlocks(dec, out, frames)) return ran;
  if (ms.blockSample < 2 || ms.blockChannel != 0 || (dec->bitPos & 1) != 0) return 0;
  if (out == nullptr) return MsRunCodes<false>(dec, out, frames);
  return MsRunCodes<true>(dec, out, frames);
}

uint32_t MsDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  return DecodeFramesInRuns(dec, out, frames, MsRun, MsDecodeSample);
}

// Every target goes straight to its block, forward or backward.
void MsSeek(Decoder* dec, uint32_t frame) {
  const MsAdpcmState& ms = dec->work.msAdpcm;
  const uint32_t block = frame / ms.samplesPerBlock;
  StreamSeek(dec, dec->dataOffset + block * ms.blockBytes);
  RefillInput(dec);
  MsReadBlockHeader(dec);
  dec->currentFrame = block * ms.samplesPerBlock;
  SkipFramesTo(dec, frame, MsDecode);
}

// The first block's header is read at once.
void MsReset(Decoder* dec) {
  RewindInput(dec);
  MsReadBlockHeader(dec);
}

}  // namespace

const CodecEntries kMsAdpcmCodec = {
    .id = kCodecMsAdpcm,
    .name = "MS-ADPCM",
    .decode = MsDecode,
    .seek = MsSeek,
    .reset = MsReset,
    .close = nullptr,
};

uint32_t MsFrames(uint32_t dataBytes, uint32_t blockBytes, uint32_t samplesPerBlock, uint32_t channels) {
  // A last block shorter than the block size holds the frames its bytes
  // reach: the two header frames once the header (7 bytes per channel) is
  // whole, then one frame per channel's worth of codes, two codes a byte.
  const uint32_t partialBytes = dataBytes % blockBytes;
  uint32_t partialFrames = 0;
  if (partialBytes >= 7 * channels) {
    partialFrames = 2 + (partialBytes - 7 * channels) * 2 / channels;
    if (partialFrames > samplesPerBlock) partialFrames = samplesPerBlock;
  }
  return samplesPerBlock * (dataBytes / blockBytes) + partialFrames;
}

void MsSetUp(Decoder* dec, const uint8_t* coefficients, uint32_t pairs, uint32_t blockBytes,
             uint32_t samplesPerBlock, uint32_t dataBytes) {
  MsAdpcmState& ms = dec->work.msAdpcm;
  memset(&ms, 0, sizeof(ms));
  for (uint32_t i = 0; i < pairs; ++i) {
    ms.coef1[i] = static_cast<int16_t>(ReadLE16(coefficients + 4 * i));
    ms.coef2[i] = static_cast<int16_t>(ReadLE16(coefficients + 4 * i + 2));
  }
  ms.blockBytes = blockBytes;
  ms.samplesPerBlock = samplesPerBlock;
  ms.blockCount = dataBytes / blockBytes;
  UseCodec(dec, kMsAdpcmCodec);
}
