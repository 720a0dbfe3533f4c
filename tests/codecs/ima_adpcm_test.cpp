// IMA-style ADPCM with the step table in the file header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "codec_test_support.h"

namespace {

std::vector<uint32_t> ConstantSteps(uint32_t step) { return std::vector<uint32_t>(89, step); }

// A geometric table like the usual IMA one, written into the file.
std::vector<uint32_t> GrowingSteps() {
  std::vector<uint32_t> steps;
  double s = 7;
  for (int i = 0; i < 89; ++i) {
    steps.push_back(static_cast<uint32_t>(s));
    s = std::max(s + 1, s * 1.1);
  }
  return steps;
}

std::vector<uint8_t> ImaFile(uint32_t rate, uint32_t channels, const std::vector<uint32_t>& steps, uint32_t frames,
                             const std::vector<uint8_t>& codes) {
  ByteWriter w;
  w.U32(rate).U16(channels).U16(1);
  for (uint32_t s : steps) w.U16(s);
  w.U16(0).U32(frames).U32(196).Bytes(codes);
  return w.bytes();
}

// Chooses, for every sample, the code whose decoded value lands nearest.
class ImaEncoder {
 public:
  ImaEncoder(std::vector<uint32_t> steps, uint32_t channels) : steps_(std::move(steps)), channels_(channels) {}

  // `samples` is interleaved; returns the code bytes.
  std::vector<uint8_t> Encode(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    bool high = true;
    for (size_t i = 0; i < samples.size(); ++i) {
      const uint32_t c = static_cast<uint32_t>(i % channels_);
      int best = 0;
      int bestError = 1 << 30;
      for (int code = 0; code < 16; ++code) {
        const int error = std::abs(Step(c, code, false) - samples[i]);
        if (error < bestError) {
          bestError = error;
          best = code;
        }
      }
      Step(c, best, true);
      if (high) {
        out.push_back(static_cast<uint8_t>(best << 4));
      } else {
        out.back() |= static_cast<uint8_t>(best);
      }
      high = !high;
    }
    return out;
  }

 private:
  int Step(uint32_t c, int code, bool commit) {
    static constexpr int kAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    const int m = code & 7;
    int diff = static_cast<int>(steps_[index_[c]]) * (2 * m + 1) >> 3;
    if (code & 8) diff = -diff;
    const int value = std::min(32767, std::max(-32768, value_[c] + diff));
    if (commit) {
      value_[c] = value;
      index_[c] = std::min(88, std::max(0, index_[c] + kAdjust[m]));
    }
    return value;
  }

  std::vector<uint32_t> steps_;
  uint32_t channels_;
  int value_[2] = {0, 0};
  int index_[2] = {0, 0};
};

std::vector<int16_t> Sine(uint32_t frames, uint32_t channels, double amplitude) {
  std::vector<int16_t> s;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      s.push_back(static_cast<int16_t>(amplitude * std::sin(f * (0.05 + 0.03 * c))));
    }
  }
  return s;
}

// The header's fields are in the probe's table test; here the step table.
TEST(ImaAdpcm, StepTableIsZeroExtended) {
  std::unique_ptr<MemoryStream> stream;
  std::vector<uint32_t> steps = GrowingSteps();
  steps[88] = 0xFFFF;  // zero-extended, not sign-extended
  DecoderPtr dec = OpenBytes(stream, ImaFile(22050, 2, steps, 10, std::vector<uint8_t>(10)));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->work.imaAdpcm.stepTable[0], 7);
  EXPECT_EQ(dec->work.imaAdpcm.stepTable[88], 65535);
}

// Rates and channel words that are not this format leave the stream to the
// headerless OKI fallback.
TEST(ImaAdpcm, OtherHeadersAreNotThisFormat) {
  struct Case {
    uint32_t rate;
    uint32_t word4;
  } cases[] = {{32000, 0x00010001}, {44100, 0x00020001}, {22050, 0x00010003}};
  for (const Case& c : cases) {
    ByteWriter w;
    w.U32(c.rate).U32(c.word4).Zeros(200);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, w.bytes());
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->codec->id, kCodecOkiAdpcm) << c.rate << " " << c.word4;
  }
}

// The probe reads the frame count and data offset past the end of a short
// stream as 0.
TEST(ImaAdpcm, StreamShorterThanHeaderReadsMissingFieldsAsZero) {
  std::vector<uint8_t> file = ImaFile(44100, 1, GrowingSteps(), 1000, {});
  file.resize(100);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, file);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->codec->id, kCodecImaAdpcm);
  EXPECT_EQ(dec->totalFrames, 0u);
  EXPECT_EQ(dec->dataOffset, 0u);
  uint8_t out[4];
  EXPECT_EQ(RenderFrames(dec.get(), out, 1), 0u);
}

// One product and one shift: step 7 and code 7 give 13, where the
// shift-and-add form of IMA ADPCM gives 11.
TEST(ImaAdpcm, SingleProductStepArithmetic) {
  struct Case {
    uint8_t code;
    int16_t sample;
    int8_t indexAfter;
  } cases[] = {{0x0, 0, 0}, {0x7, 13, 8}, {0xF, -13, 8}, {0x8, 0, 0}, {0x4, 7, 2}};
  for (const Case& c : cases) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, ImaFile(44100, 1, ConstantSteps(7), 1, {static_cast<uint8_t>(c.code << 4)}));
    ASSERT_NE(dec, nullptr);
    uint8_t out[2];
    ASSERT_EQ(RenderFrames(dec.get(), out, 1), 1u);
    EXPECT_EQ(static_cast<int16_t>(out[0] | out[1] << 8), c.sample) << int{c.code};
    EXPECT_EQ(dec->stepIndex[0], c.indexAfter) << int{c.code};
  }
}

// Byte 0x3A: codes 3 then 10. Step 16: code 3 adds 14, code 10 subtracts 10.
TEST(ImaAdpcm, NibbleOrderMonoAndStereo) {
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr mono = OpenBytes(stream, ImaFile(44100, 1, ConstantSteps(16), 2, {0x3A}));
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(RenderAll16(mono.get()), (std::vector<int16_t>{14, 4}));

  std::unique_ptr<MemoryStream> stream2;
  DecoderPtr stereo = OpenBytes(stream2, ImaFile(44100, 2, ConstantSteps(16), 1, {0x3A}));
  ASSERT_NE(stereo, nullptr);
  EXPECT_EQ(RenderAll16(stereo.get()), (std::vector<int16_t>{14, -10}));
}

// The clamped value is what the next code adds to.
TEST(ImaAdpcm, PredictorClampsAtBothEnds) {
  // Step 65535: code 7 adds 122878, code 8 subtracts 8191.
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, ImaFile(44100, 1, ConstantSteps(65535), 6, {0x77, 0x8F, 0xF0}));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(RenderAll16(dec.get()), (std::vector<int16_t>{32767, 32767, 24576, -32768, -32768, -32768 + 8191}));
}

TEST(ImaAdpcm, EndOfDataCutsShortAndIncompleteFramesAreNotCounted) {
  // Stereo, the header promises 10 frames, the data holds 3.
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, ImaFile(44100, 2, ConstantSteps(16), 10, {0x11, 0x22, 0x33}));
  ASSERT_NE(dec, nullptr);
  uint8_t out[40];
  EXPECT_EQ(RenderFrames(dec.get(), out, 0), 0u);
  EXPECT_EQ(RenderFrames(dec.get(), out, 10), 3u);
  EXPECT_EQ(RenderFrames(dec.get(), out, 10), 0u);
  // Mono: 5 bytes are 10 samples; asking for 11 gets 10.
  std::unique_ptr<MemoryStream> stream2;
  DecoderPtr mono = OpenBytes(stream2, ImaFile(44100, 1, ConstantSteps(16), 20, std::vector<uint8_t>(5, 0x12)));
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(RenderFrames(mono.get(), out, 11), 10u);
}

TEST(ImaAdpcm, RoundTripWithinQuantisation) {
  for (uint32_t channels : {1u, 2u}) {
    const uint32_t frames = 4000;
    const std::vector<int16_t> signal = Sine(frames, channels, 12000);
    ImaEncoder encoder(GrowingSteps(), channels);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, ImaFile(22050, channels, GrowingSteps(), frames, encoder.Encode(signal)));
    ASSERT_NE(dec, nullptr);
    const std::vector<int16_t> decoded = RenderAll16(dec.get(), 333);
    ASSERT_EQ(decoded.size(), signal.size());
    int worst = 0;
    // The first samples are the step index climbing from 0.
    for (size_t i = 200; i < signal.size(); ++i) worst = std::max(worst, std::abs(decoded[i] - signal[i]));
    EXPECT_LT(worst, 400) << channels;
  }
}

TEST(ImaAdpcm, SeekForwardBackwardAndPastTheEnd) {
  const uint32_t frames = 3000;
  ImaEncoder encoder(GrowingSteps(), 2);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec =
      OpenBytes(stream, ImaFile(44100, 2, GrowingSteps(), frames, encoder.Encode(Sine(frames, 2, 9000))));
  ASSERT_NE(dec, nullptr);
  const std::vector<int16_t> all = RenderAll16(dec.get());
  ASSERT_EQ(all.size(), 2u * frames);

  auto expectAt = [&](uint32_t target) {
    SeekToFrame(dec.get(), target);
    EXPECT_EQ(dec->currentFrame, target);
    uint8_t out[4 * 50];
    ASSERT_EQ(RenderFrames(dec.get(), out, 50), 50u);
    for (uint32_t i = 0; i < 100; ++i) {
      ASSERT_EQ(static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8), all[2 * target + i]) << target;
    }
  };
  expectAt(2000);  // backward from the end: replays from the data
  expectAt(2500);  // forward from where it stands
  expectAt(100);
  expectAt(0);
  // Seeking to where it stands decodes nothing.
  SeekToFrame(dec.get(), 50);
  EXPECT_EQ(dec->currentFrame, 50u);

  SeekToFrame(dec.get(), frames + 500);
  EXPECT_EQ(dec->currentFrame, frames);
  uint8_t out[4];
  EXPECT_EQ(RenderFrames(dec.get(), out, 1), 0u);
}

}  // namespace
