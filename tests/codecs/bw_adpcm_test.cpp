// CLOVER "bw" ADPCM: the header, the step arithmetic with its limits, the
// unclamped running value, the nibble order, and a round trip through a
// small encoder that checks the buffered path against the per-sample step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "codec_test_support.h"
#include "round_trip_check.h"

namespace {

constexpr uint32_t kHeaderBytes = 0x40;  // a file under 64 bytes never opens

std::vector<uint8_t> BwFile(uint32_t channels, uint32_t step0, uint32_t step1, const std::vector<uint8_t>& codes,
                            uint32_t codeBytes) {
  ByteWriter w;
  w.U32(kHeaderBytes).U8('b').U8('w').U8(' ').U8(' ').U32(codeBytes).U32(0).U32(22050).U32(channels).Zeros(12);
  w.U32(step0).U32(0).U32(step1).Zeros(kHeaderBytes - 0x30).Bytes(codes);
  return w.bytes();
}

std::vector<uint8_t> BwFile(uint32_t channels, uint32_t step0, uint32_t step1, const std::vector<uint8_t>& codes) {
  return BwFile(channels, step0, step1, codes, static_cast<uint32_t>(codes.size()));
}

// The decoder's arithmetic written out again, kept apart from the codec.
struct BwModel {
  int32_t value[2] = {0, 0};
  uint32_t step[2];

  int16_t Apply(uint32_t c, uint32_t code) {
    static constexpr uint32_t kMultiplier[8] = {57, 57, 57, 57, 77, 102, 128, 153};
    const uint32_t diff = ((2 * (code & 7) + 1) * step[c]) >> 3;
    value[c] = static_cast<int32_t>(static_cast<uint32_t>(value[c]) + ((code & 8) ? 0u - diff : diff));
    step[c] = std::min(24576u, std::max(127u, (step[c] * kMultiplier[code & 7]) >> 6));
    return static_cast<int16_t>(std::min(32767, std::max(-32768, value[c])));
  }
};

// Greedy: the code whose output lands nearest to each sample.
std::vector<uint8_t> Encode(const std::vector<int16_t>& samples, uint32_t channels, BwModel model,
                            std::vector<int16_t>* decoded) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint32_t c = static_cast<uint32_t>(i % channels);
    uint32_t best = 0;
    int bestError = 1 << 30;
    for (uint32_t code = 0; code < 16; ++code) {
      BwModel trial = model;
      const int error = std::abs(trial.Apply(c, code) - samples[i]);
      if (error < bestError) {
        bestError = error;
        best = code;
      }
    }
    decoded->push_back(model.Apply(c, best));
    if (i % 2 == 0) {
      bytes.push_back(static_cast<uint8_t>(best));
    } else {
      bytes.back() |= static_cast<uint8_t>(best << 4);
    }
  }
  return bytes;
}

// 29 codes 0 (+15), one code 1 (+47) and 293 codes 3 (+111), all at step
// 127, reach 32767 + 238; then code 15 subtracts 238.
std::vector<uint8_t> PastTheCeilingAndBack() {
  std::vector<uint32_t> codes(29, 0);
  codes.push_back(1);
  codes.insert(codes.end(), 293, 3);
  codes.push_back(15);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < codes.size(); i += 2) bytes.push_back(static_cast<uint8_t>(codes[i] | codes[i + 1] << 4));
  return bytes;
}

TEST(BwAdpcm, StepArithmeticLimitsAndNibbleOrder) {
  struct Case {
    const char* what;
    uint32_t channels, step0, step1;
    std::vector<uint8_t> codes;
    std::vector<int16_t> tail;  // the last samples decoded
  } cases[] = {
      // Diff (1 x 127) >> 3 = 15; the step (127 x 57) >> 6 = 113 is raised to 127.
      {"step 127, code 0", 1, 127, 0, {0x00}, {15, 30}},
      // Diff (15 x 127) >> 3 = 238, the step becomes 303: a code 0 then adds 37.
      {"step 127, code 7", 1, 127, 0, {0x07}, {238, 275}},
      {"step 127, code 15", 1, 127, 0, {0x0F}, {-238, -201}},
      // Code 15 at 24576 subtracts 46080; the step stays 24576, so code 7 adds it back.
      {"step 24576 is the ceiling", 1, 24576, 0, {0x7F}, {-32768, 0}},
      // A clamped running value would give 32529 for the last sample.
      {"the running value is not clamped", 1, 127, 0, PastTheCeilingAndBack(), {32767, 32767}},
      // Low nibble channel 0 (code 10 at step 127), high nibble channel 1 (code 3 at step 254).
      {"stereo byte 0x3A", 2, 127, 254, {0x3A}, {-79, 222}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, BwFile(c.channels, c.step0, c.step1, c.codes));
    ASSERT_NE(dec, nullptr) << c.what;
    const std::vector<int16_t> pcm = RenderAll16(dec.get());
    ASSERT_EQ(pcm.size(), 2 * c.codes.size()) << c.what;
    EXPECT_EQ(std::vector<int16_t>(pcm.end() - static_cast<ptrdiff_t>(c.tail.size()), pcm.end()), c.tail)
        << c.what;
  }
}

// The header's fields are in the probe's table test; here the start values
// and the channel limit.
TEST(BwAdpcm, StartValuesAndChannelLimits) {
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, BwFile(2, 300, 400, std::vector<uint8_t>(10), 10));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->work.bw.step[0], 300u);
  EXPECT_EQ(dec->work.bw.step[1], 400u);

  // The header and the state hold two channels.
  for (uint32_t channels : {0u, 3u, 6u}) {
    std::unique_ptr<MemoryStream> refused;
    EXPECT_EQ(OpenBytes(refused, BwFile(channels, 127, 127, std::vector<uint8_t>(10))), nullptr) << channels;
    EXPECT_EQ(refused->refs, 1);
  }
}

// The buffered path, the per-sample step and the seeks agree with the
// encoder's own reconstruction, in every piece size.
TEST(BwAdpcm, RoundTripInAnyPiecesAndSeeks) {
  for (uint32_t channels : {1u, 2u}) {
    std::vector<int16_t> tone;
    const uint32_t frames = 20000;  // more than one input buffer of codes
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        tone.push_back(static_cast<int16_t>(14000 * std::sin(f * (0.03 + 0.05 * c))));
      }
    }
    BwModel start;
    start.step[0] = 200;
    start.step[1] = 5000;
    std::vector<int16_t> expected;
    const std::vector<uint8_t> codes = Encode(tone, channels, start, &expected);
    ExpectRoundTrip(BwFile(channels, 200, 5000, codes), expected, {1, 7, 4096}, {15001, 3, 9999, 0},
                    std::to_string(channels) + " channels");
  }
}

// The code-byte count and the stored bytes disagree: the shorter one ends the sound.
TEST(BwAdpcm, CountAndStoredBytesDisagree) {
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr longer = OpenBytes(stream, BwFile(1, 127, 127, std::vector<uint8_t>(5, 0x11), 100));
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(longer->totalFrames, 200u);
  EXPECT_EQ(RenderAll16(longer.get()).size(), 10u);

  std::unique_ptr<MemoryStream> stream2;
  DecoderPtr shorter = OpenBytes(stream2, BwFile(2, 127, 127, std::vector<uint8_t>(50, 0x11), 5));
  ASSERT_NE(shorter, nullptr);
  EXPECT_EQ(RenderAll16(shorter.get()).size(), 10u);  // 5 frames of 2 samples
}

}  // namespace
