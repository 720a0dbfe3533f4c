// "DVI." ADPCM: 8-byte code groups, its own step table, the loop wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codec_test_support.h"

namespace {

constexpr uint32_t kNoLoop = 0xFFFFFFFFu;
constexpr uint32_t kDataOffset = 64;
constexpr double kPi = 3.14159265358979;

void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Header and code bytes, padded with zero codes to the 2048 bytes below
// which the container is not recognised.
std::vector<uint8_t> DviFile(uint32_t frames, uint32_t loopStart, const std::vector<uint8_t>& codes,
                             uint8_t leftLoopIndex = 0, uint8_t rightLoopIndex = 0, size_t minSize = 2048) {
  std::vector<uint8_t> b(std::max(minSize, kDataOffset + codes.size()));
  memcpy(b.data(), "DVI.", 4);
  PutBE32(b, 4, kDataOffset);
  PutBE32(b, 8, frames);
  PutBE32(b, 12, loopStart);
  b[0x17] = leftLoopIndex;
  b[0x27] = rightLoopIndex;
  std::copy(codes.begin(), codes.end(), b.begin() + kDataOffset);
  return b;
}

std::vector<int16_t> Render16(Decoder* dec, uint32_t frames) {
  std::vector<uint8_t> buf(static_cast<size_t>(frames) * 4);
  const uint32_t n = RenderFrames(dec, buf.data(), frames);
  std::vector<int16_t> out;
  for (uint32_t i = 0; i < 2 * n; ++i) out.push_back(static_cast<int16_t>(ReadLE16(&buf[2 * i])));
  return out;
}

// Greedy encoder with the decoder's arithmetic, groups of eight frames.
std::vector<uint8_t> Encode(const std::vector<int16_t>& stereo) {
  static constexpr int kAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  static constexpr int kSteps[89] = {
      12,    16,    18,    20,    21,    24,    25,    27,    32,    34,    37,    41,    44,    50,    56,
      60,    68,    73,    82,    89,    100,   108,   120,   132,   146,   160,   176,   194,   213,   235,
      260,   284,   313,   345,   379,   418,   459,   505,   556,   613,   674,   741,   816,   898,   987,
      1088,  1195,  1316,  1448,  1592,  1752,  1925,  2120,  2331,  2564,  2821,  3104,  3413,  3755,  4132,
      4544,  4997,  5497,  6048,  6652,  7320,  8052,  8856,  9740,  10715, 11787, 12968, 14264, 15689, 17259,
      18985, 20884, 22972, 25269, 27797, 30578, 33636, 37000, 40699, 44770, 49244, 54171, 59588, 65532};
  int value[2] = {0, 0};
  int index[2] = {0, 0};
  std::vector<uint8_t> out(stereo.size() / 2);
  for (size_t f = 0; f < stereo.size() / 2; ++f) {
    for (int c = 0; c < 2; ++c) {
      int best = 0, bestValue = 0, bestError = 1 << 30;
      for (int code = 0; code < 16; ++code) {
        int diff = kSteps[index[c]] * (2 * (code & 7) + 1) >> 4;
        const int v = std::min(32767, std::max(-32768, value[c] + ((code & 8) ? -diff : diff)));
        if (std::abs(v - stereo[2 * f + c]) < bestError) {
          bestError = std::abs(v - stereo[2 * f + c]);
          best = code;
          bestValue = v;
        }
      }
      value[c] = bestValue;
      index[c] = std::min(88, std::max(0, index[c] + kAdjust[best & 7]));
      uint8_t& byte = out[(f / 8) * 8 + 4 * c + (f % 8) / 2];
      byte |= static_cast<uint8_t>((f % 2) ? best : best << 4);
    }
  }
  return out;
}

std::vector<int16_t> Tone(uint32_t frames, double rate, double freq) {
  std::vector<int16_t> s;
  for (uint32_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) {
      s.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * freq * std::pow(1.5, c) * f / rate))));
    }
  }
  return s;
}

double RmsError(const std::vector<int16_t>& a, size_t aFirst, const std::vector<int16_t>& b, size_t bFirst,
                size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double e = a[aFirst + i] - b[bFirst + i];
    sum += e * e;
  }
  return std::sqrt(sum / count);
}

// The header's fields are in the probe's table test; here the loop for each
// loop start and the step indexes the loop restarts from.
TEST(DviAdpcm, LoopStarts) {
  struct Case {
    uint32_t frames;
    uint32_t loopStart;
    uint32_t loopFrames;
  } cases[] = {
      {440, kNoLoop, 0}, {440, 88, 352}, {440, 0, 440},     {440, 90, 350},
      {440, 440, 0},     {440, 441, 0},  {440, 1u << 31, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, DviFile(c.frames, c.loopStart, {}, 200, 7));
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->totalFrames, c.frames);
    EXPECT_EQ(dec->loopFrames, c.loopFrames) << c.loopStart;
    // A step index past the table's end would read beyond it: the last entry.
    EXPECT_EQ(dec->work.dviAdpcm.loopStepIndex[0], 88);
    EXPECT_EQ(dec->work.dviAdpcm.loopStepIndex[1], 7);
  }
}

// Index 0: code 7 adds (12 x 15) >> 4 = 11 and moves the index to 8; code 0
// adds 0 and the index stays at 0; code 4 adds (12 x 9) >> 4 = 6, index 2.
// Eleven codes 15 take the index to 88 and the value to its floor; there a
// code 7 adds (65532 x 15) >> 4 = 61436, and the next clamps at 32767.
TEST(DviAdpcm, StepArithmetic) {
  struct Case {
    std::vector<uint8_t> leftCodes;
    std::vector<int16_t> left;
    int8_t indexAfter;
  } cases[] = {
      {{7}, {11}, 8},
      {{0}, {0}, 0},
      {{15}, {-11}, 8},
      {{4}, {6}, 2},
      {{8}, {0}, 0},
      {{15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 7, 7}, {}, 88},
  };
  cases[5].left = {-11, -41, -104, -240, -533, -1164, -2521, -5431, -11667, -25039, -32768, 28668, 32767};
  for (const Case& c : cases) {
    std::vector<uint8_t> codes(16);
    for (size_t k = 0; k < c.leftCodes.size(); ++k) {
      codes[(k / 8) * 8 + (k % 8) / 2] |= static_cast<uint8_t>((k % 2) ? c.leftCodes[k] : c.leftCodes[k] << 4);
    }
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, DviFile(static_cast<uint32_t>(c.leftCodes.size()), kNoLoop, codes));
    ASSERT_NE(dec, nullptr);
    // Exactly the frames of the case: the codes after them would move the index on.
    const std::vector<int16_t> pcm = Render16(dec.get(), static_cast<uint32_t>(c.left.size()));
    ASSERT_EQ(pcm.size(), 2 * c.left.size());
    for (size_t f = 0; f < c.left.size(); ++f) {
      EXPECT_EQ(pcm[2 * f], c.left[f]) << f;
      EXPECT_EQ(pcm[2 * f + 1], 0) << f;
    }
    EXPECT_EQ(dec->stepIndex[0], c.indexAfter);
  }
}

// A single code 7 at each of the 16 nibbles of a group shows which frame and
// channel reads it: byte k / 2 of a channel's four, high nibble for even k.
TEST(DviAdpcm, GroupByteAndNibbleOrder) {
  for (uint32_t nibble = 0; nibble < 16; ++nibble) {
    std::vector<uint8_t> codes(8);
    codes[nibble / 2] = static_cast<uint8_t>(nibble % 2 ? 0x07 : 0x70);
    const uint32_t channel = nibble / 8;
    const uint32_t frame = 2 * ((nibble / 2) % 4) + nibble % 2;
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, DviFile(8, kNoLoop, codes));
    ASSERT_NE(dec, nullptr);
    const std::vector<int16_t> pcm = RenderAll16(dec.get());
    ASSERT_EQ(pcm.size(), 16u);
    const size_t first = std::find_if(pcm.begin(), pcm.end(), [](int16_t v) { return v != 0; }) - pcm.begin();
    EXPECT_EQ(first, 2 * frame + channel) << "nibble " << nibble;
    EXPECT_EQ(pcm[2 * frame + channel], 11) << "nibble " << nibble;
  }
  // The group 12 34 56 78 9A BC DE F0: frame 0 takes left 1 (+2) and right 9
  // (-2); frame 7 takes left 8 and right 0, both at index 20 (step 100) by
  // then, so -6 and +6.
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, DviFile(8, kNoLoop, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}));
  ASSERT_NE(dec, nullptr);
  const std::vector<int16_t> pcm = RenderAll16(dec.get());
  ASSERT_EQ(pcm.size(), 16u);
  EXPECT_EQ(pcm[0], 2);
  EXPECT_EQ(pcm[1], -2);
  EXPECT_EQ(pcm[14], pcm[12] - 6);
  EXPECT_EQ(pcm[15], pcm[13] + 6);
}

// 440 frames, loop start 88 (a group boundary) or 90 (inside a group, taken
// as it stands). Past the end the stream reads again from dataOffset + loop
// start with the header's step indexes: left index 20 (step 100), right 40
// (step 674), and the predictors carry on.
TEST(DviAdpcm, LoopWrapRestoresTheHeaderStepIndexes) {
  for (uint32_t loopStart : {88u, 90u}) {
    std::vector<uint8_t> codes = Encode(Tone(440, 44100, 1000));
    codes[loopStart] = 0x70;      // left code 7: +93 at step 100
    codes[loopStart + 4] = 0xF0;  // right code 15: -631 at step 674
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, DviFile(440, loopStart, codes, 20, 40));
    ASSERT_NE(dec, nullptr);
    SetLoopEnabled(dec.get(), 1);
    stream->seeks.clear();
    const std::vector<int16_t> pcm = Render16(dec.get(), 441);
    ASSERT_EQ(pcm.size(), 882u);
    EXPECT_EQ(stream->seeks, std::vector<uint32_t>{kDataOffset + loopStart});
    EXPECT_EQ(pcm[880], pcm[878] + 93) << loopStart;
    EXPECT_EQ(pcm[881], pcm[879] - 631) << loopStart;
    EXPECT_EQ(dec->streamFrame, loopStart + 1);
    EXPECT_EQ(dec->stepIndex[0], 20 + 8);
    EXPECT_EQ(dec->stepIndex[1], 40 + 8);
    // Looping goes on for as long as it is asked to.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Render16(dec.get(), 400).size(), 800u);
    EXPECT_EQ(dec->currentFrame, 441u + 2000);
  }
}

TEST(DviAdpcm, NoLoopEndsAtTheFrameCountEvenWithLoopingOn) {
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, DviFile(440, kNoLoop, Encode(Tone(440, 44100, 500))));
  ASSERT_NE(dec, nullptr);
  SetLoopEnabled(dec.get(), 1);
  stream->seeks.clear();
  EXPECT_EQ(RenderAll16(dec.get(), 100).size(), 880u);
  EXPECT_TRUE(stream->seeks.empty());
  EXPECT_EQ(Render16(dec.get(), 10).size(), 0u);
}

// The code data ends before the frame count: a group cut short gives no frame.
TEST(DviAdpcm, DataEndingEarlyCutsTheSound) {
  std::vector<uint8_t> file = DviFile(10000, kNoLoop, {});
  file.resize(file.size() + 3);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, file);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(RenderAll16(dec.get(), 1000).size(), 2u * (2048 - kDataOffset));
}

// T = 440, L = 352: a seek to 800 jumps one loop ahead and decodes forward
// through the wrap to stream frame 88 + 8 = 96, the same state as 448 frames
// rendered from the start.
TEST(DviAdpcm, SeeksMapTargetsPastTheEndIntoTheLoop) {
  const std::vector<uint8_t> file = DviFile(440, 88, Encode(Tone(440, 44100, 700)));
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, file);
  ASSERT_NE(dec, nullptr);
  SetLoopEnabled(dec.get(), 1);
  SeekToFrame(dec.get(), 800);
  EXPECT_EQ(dec->currentFrame, 800u);
  EXPECT_EQ(dec->streamFrame, 96u);

  std::unique_ptr<MemoryStream> stream2;
  DecoderPtr played = OpenBytes(stream2, file);
  SetLoopEnabled(played.get(), 1);
  Render16(played.get(), 448);
  EXPECT_EQ(Render16(dec.get(), 50), Render16(played.get(), 50));

  // Far targets cost at most one pass through the sound and one loop.
  SeekToFrame(dec.get(), 4000000000u);
  EXPECT_EQ(dec->currentFrame, 4000000000u);
  EXPECT_EQ(dec->streamFrame, 88 + (4000000000u - 440) % 352);

  // Without looping: backward replays from the start, forward stops at the end.
  SetLoopEnabled(dec.get(), 0);
  SeekToFrame(dec.get(), 100);
  EXPECT_EQ(dec->currentFrame, 100u);
  std::unique_ptr<MemoryStream> stream3;
  DecoderPtr whole = OpenBytes(stream3, file);
  const std::vector<int16_t> all = RenderAll16(whole.get());
  const std::vector<int16_t> tail = RenderAll16(dec.get());
  ASSERT_EQ(tail.size(), all.size() - 200);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + 200));
  SeekToFrame(dec.get(), 5000);
  EXPECT_EQ(dec->currentFrame, 440u);
  EXPECT_EQ(Render16(dec.get(), 10).size(), 0u);
}

// A seek into a loop pass lands in the state of the first pass through the
// loop, wherever playback was: the predictors are not restored at the wrap,
// so a later pass carries another state, which must not leak into a seek.
TEST(DviAdpcm, ASeekIntoTheLoopDoesNotDependOnWherePlaybackWas) {
  const std::vector<uint8_t> file = DviFile(440, 88, Encode(Tone(440, 44100, 700)));
  std::unique_ptr<MemoryStream> freshStream;
  DecoderPtr fresh = OpenBytes(freshStream, file);
  ASSERT_NE(fresh, nullptr);
  SetLoopEnabled(fresh.get(), 1);
  SeekToFrame(fresh.get(), 1200);
  const std::vector<int16_t> expected = Render16(fresh.get(), 300);
  for (uint32_t played : {100u, 500u, 1000u, 1300u, 2000u}) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, file);
    SetLoopEnabled(dec.get(), 1);
    Render16(dec.get(), played);
    SeekToFrame(dec.get(), 1200);
    EXPECT_EQ(dec->currentFrame, 1200u) << played;
    EXPECT_EQ(Render16(dec.get(), 300), expected) << played;
  }
}

// Whole groups take a faster path than single samples; every way of cutting
// the render calls, through several loop wraps, must give the same samples.
// The loop start inside a group leaves later wraps in mid-group, and the
// last group before such a wrap reaches 4 bytes past the frame count.
TEST(DviAdpcm, RenderSizesDoNotChangeTheOutput) {
  const std::vector<uint8_t> file = DviFile(3000, 1236, Encode(Tone(3000, 44100, 300)), 30, 50, 4096);
  std::vector<int16_t> reference;
  for (uint32_t chunk : {1u, 3u, 7u, 8u, 13u, 4096u}) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, file);
    ASSERT_NE(dec, nullptr);
    SetLoopEnabled(dec.get(), 1);
    std::vector<int16_t> pcm;
    while (pcm.size() < 2 * 9000) {
      const std::vector<int16_t> part = Render16(dec.get(), chunk);
      ASSERT_EQ(part.size(), 2 * chunk);
      pcm.insert(pcm.end(), part.begin(), part.end());
    }
    pcm.resize(2 * 9000);
    if (reference.empty()) {
      reference = pcm;
    } else {
      EXPECT_EQ(pcm, reference) << chunk;
    }
  }
}

// The bundled sample: a 441 Hz tone and its fifth, looped over whole periods,
// so the sound after the wrap goes on with the tone of the loop start.
TEST(DviAdpcm, BundledSampleDecodesToItsToneAndLoops) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/samples/loop.dvi", std::ios::binary);
  ASSERT_TRUE(in);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(dec->totalFrames, 13200u);
  ASSERT_EQ(dec->loopFrames, 8800u);
  SetLoopEnabled(dec.get(), 1);
  const std::vector<int16_t> pcm = Render16(dec.get(), 13200 + 8800);
  const std::vector<int16_t> tone = Tone(13200, 44100, 441);
  EXPECT_LT(RmsError(pcm, 200, tone, 200, tone.size() - 200), 300);
  EXPECT_LT(RmsError(pcm, 2 * 13200, tone, 2 * 4400, 2 * 8800), 300);
}

}  // namespace
