// Headerless OKI ADPCM.
#include <gtest/gtest.h>

#include "core/codec.h"
#include "tests/support/memory_stream.h"

namespace {

// Checks headerless OKI ADPCM decoding on byte buffers served from memory. The tests open bytes
// that no container claims, render them as signed 16-bit samples, and compare those with worked
// numbers, limits or a second decoder's output; some also look at the decoder's step index. The
// stream is declared before the decoder because opening needs it, and the destructor body closes
// the decoder while the stream still exists.
struct Oki {
  MemoryStream stream;
  Decoder* dec;
  explicit Oki(std::vector<uint8_t> bytes) : stream(std::move(bytes)), dec(OpenDecoder(stream.stream())) {}
  ~Oki() { CloseDecoder(dec); }
  std::vector<int16_t> Render(uint32_t frames) {
    std::vector<uint8_t> out(2 * frames);
    // The decoder may deliver fewer frames than asked, so the result's size is the count it
    // reported, and an empty vector means the end.
    const uint32_t n = RenderFrames(dec, out.data(), frames);
    std::vector<int16_t> samples(n);
    for (uint32_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(ReadLE16(out.data() + 2 * i));
    return samples;
  }
};

// Bytes that no container claims: the first one is the byte under test.
std::vector<uint8_t> OkiBytes(std::vector<uint8_t> head, size_t size, uint8_t fill) {
  head.resize(size, fill);
  return head;
}

TEST(OkiAdpcm, WorkedExampleLowNibbleFirst) {
  Oki s(OkiBytes({0x17}, 64, 0x00));
  ASSERT_NE(s.dec, nullptr);
  const std::vector<int16_t> samples = s.Render(2);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], 480);  // nibble 7: diff 30, index to 8
  EXPECT_EQ(samples[1], 672);  // nibble 1, step 34: diff 12, index to 7
  EXPECT_EQ(s.dec->stepIndex[0], 7);
}

TEST(OkiAdpcm, SaturatesSymmetricallyAndClampsTheIndex) {
  const struct {
    uint8_t fill;
    int16_t last;
    int8_t index;
  } cases[] = {
      {0x77, 2047 * 16, 48},
      {0xFF, -2047 * 16, 48},
      {0x33, 0, 0},  // nibbles 0 to 3 keep the index at 0
      {0x10, 0, 0},
  };
  for (const auto& c : cases) {
    Oki s(OkiBytes({}, 200, c.fill));
    ASSERT_NE(s.dec, nullptr);
    const std::vector<int16_t> samples = s.Render(400);
    ASSERT_EQ(samples.size(), 400u);
    // Nibble 3 still raises the output while the index stays at 0, so these rows check the index
    // alone and `last` is not read.
    if (c.fill == 0x33 || c.fill == 0x10) {
      EXPECT_EQ(s.dec->stepIndex[0], 0) << int(c.fill);
    } else {
      EXPECT_EQ(samples.back(), c.last) << int(c.fill);
      EXPECT_EQ(s.dec->stepIndex[0], c.index) << int(c.fill);
    }
  }
}

TEST(OkiAdpcm, LengthAndFrameCount) {
  Oki s(OkiBytes({}, 1000, 0x21));
  ASSERT_NE(s.dec, nullptr);
  EXPECT_EQ(GetTotalFrames(s.dec), 2000u);
  EXPECT_EQ(GetSampleRate(s.dec), 15625u);
  // 1000 bytes hold 2000 nibbles, one frame each: 2000 * 1000 / 15625 = 128 ms exactly.
  EXPECT_EQ(GetLengthMs(s.dec), 128);
  uint32_t total = 0;
  for (;;) {
    const size_t n = s.Render(300).size();
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  EXPECT_EQ(total, 2000u);
}

TEST(OkiAdpcm, SeeksBackwardAndForwardAgreeWithPlainDecoding) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 37 + 11) ^ (i >> 3));
  bytes[0] = 0x17;  // no container magic
  Oki reference(bytes);
  ASSERT_NE(reference.dec, nullptr);
  const std::vector<int16_t> all = reference.Render(2000);
  ASSERT_EQ(all.size(), 2000u);

  Oki s(bytes);
  ASSERT_NE(s.dec, nullptr);
  s.Render(101);  // an odd count leaves a byte's second nibble pending
  SeekToFrame(s.dec, 50);
  EXPECT_EQ(GetCurrentFrame(s.dec), 50u);
  EXPECT_EQ(s.Render(10), std::vector<int16_t>(all.begin() + 50, all.begin() + 60));
  // Frame 101 is the high nibble of byte 50, so this seek must land in the middle of a byte.
  SeekToFrame(s.dec, 101);
  EXPECT_EQ(s.Render(5), std::vector<int16_t>(all.begin() + 101, all.begin() + 106));
  SeekToFrame(s.dec, 5000);
  EXPECT_EQ(GetCurrentFrame(s.dec), 2000u);
  EXPECT_TRUE(s.Render(10).empty());
}

}  // namespace
