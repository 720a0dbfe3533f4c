// Circus AD-XPCM: one signed byte per sample at an adaptive shift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec_test_support.h"
#include "xpcm_test_support.h"

namespace {

using xpcm_test::XpcmFile;

// AD-XPCM: the byte, as a signed value, is added at the channel's shift.
TEST(AdXpcm, Steps) {
  // Each case feeds raw bytes to the decoder and gives the samples they must yield. A byte is
  // added at the current shift and only then changes it: 0x7F, 0x7F gives 127 at shift 0, then 127
  // + (127 << 1) = 381, and leaves the shift at 2.
  struct Case {
    const char* what;
    uint32_t channels;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> samples;
    // One per channel, as it stands after the last byte of the case.
    std::vector<int8_t> shifts;
  } cases[] = {
      {"two maxima raise the shift to 2", 1, {0x7F, 0x7F}, {127, 381}, {2}},
      {"a zero lowers it", 1, {0x7F, 0x7F, 0x00}, {127, 381, 381}, {1}},
      {"-128 raises it too", 1, {0x80, 0x01}, {-128, -126}, {1}},
      {"it does not drop below 0", 1, {0x00, 0x00, 0x05}, {0, 0, 5}, {0}},
      // 127 x (1 + 2 + ... + 256 + 256) = 97409, written as its low 16 bits.
      {"it stops at 8; the value is not clamped", 1, std::vector<uint8_t>(10, 0x7F),
       {127, 381, 889, 1905, 3937, 8001, 16129, 32385, -639, 31873}, {8}},
      {"stereo alternates left and right", 2, {0x7F, 0x01, 0x7F, 0xFF}, {127, 1, 381, 0}, {2, 0}},
  };
  for (const Case& c : cases) {
    // Declared before the decoder, so that it is destroyed after it.
    std::unique_ptr<MemoryStream> stream;
    std::vector<uint8_t> data = c.bytes;
    data.resize(64);  // a file needs 64 bytes to be probed; the padding is not played
    // The size passed comes from the unpadded bytes, two output bytes for each.
    DecoderPtr dec = OpenBytes(stream, XpcmFile(2, 0, c.channels, 2 * static_cast<uint32_t>(c.bytes.size()), data));
    ASSERT_NE(dec, nullptr) << c.what;
    ASSERT_EQ(dec->codec->id, kCodecAdXpcm) << c.what;
    const uint32_t frames = static_cast<uint32_t>(c.samples.size()) / c.channels;
    std::vector<uint8_t> out(2 * c.samples.size());
    ASSERT_EQ(RenderFrames(dec.get(), out.data(), frames), frames) << c.what;
    for (size_t i = 0; i < c.samples.size(); ++i) {
      EXPECT_EQ(static_cast<int16_t>(ReadLE16(&out[2 * i])), c.samples[i]) << c.what << " " << i;
    }
    // Compared after exactly the case's frames, since a padding zero decoded as well would lower a
    // shift.
    EXPECT_EQ(std::vector<int8_t>(dec->stepIndex, dec->stepIndex + c.channels), c.shifts) << c.what;
  }
}

// A running value that happens to equal kEndOfData is a sample like any other.
TEST(AdXpcm, ValueEqualToTheEndMarkerIsPlayed) {
  // Nine maxima run through the shifts 0 to 8 and sum to 127 * 511 = 64897; from here each further
  // 0x7F adds 127 * 256.
  std::vector<uint8_t> bytes(9, 0x7F);
  int64_t value = 127 * 511;
  while (value + 127 * 256 <= kEndOfData) {
    bytes.push_back(0x7F);
    value += 127 * 256;
  }
  bytes.insert(bytes.end(), 8, 0x00);  // shift back to 0
  while (value < kEndOfData) {
    // Steps of at most 100 stay below 127, the value that raises the shift, so each byte adds
    // exactly itself until the sum lands on the marker.
    const int64_t step = std::min<int64_t>(100, kEndOfData - value);
    bytes.push_back(static_cast<uint8_t>(step));
    value += step;
  }
  // One sample after the marker value: a decoder that took that value for the end would return too
  // few samples.
  bytes.push_back(0x01);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, XpcmFile(2, 0, 1, 2 * static_cast<uint32_t>(bytes.size()), bytes));
  ASSERT_NE(dec, nullptr);
  const std::vector<int16_t> pcm = RenderAll16(dec.get(), 65536);
  ASSERT_EQ(pcm.size(), bytes.size());
  EXPECT_EQ(pcm[bytes.size() - 2], static_cast<int16_t>(kEndOfData & 0xFFFF));
  EXPECT_EQ(pcm.back(), static_cast<int16_t>((kEndOfData + 1) & 0xFFFF));
}

TEST(AdXpcm, SeeksReplayBackwardAndStepForward) {
  std::vector<uint8_t> bytes;
  // 3000 bytes in two channels make 1500 frames.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<uint8_t>((i * 7919) >> 3));
  const std::vector<uint8_t> file = XpcmFile(2, 0, 2, 2 * static_cast<uint32_t>(bytes.size()), bytes);
  std::unique_ptr<MemoryStream> refStream, stream;
  DecoderPtr ref = OpenBytes(refStream, file);
  const std::vector<int16_t> straight = RenderAll16(ref.get());
  DecoderPtr dec = OpenBytes(stream, file);
  SeekToFrame(dec.get(), 1000);
  // Frame 1000 begins at sample 2000, as the channels are interleaved.
  EXPECT_EQ(RenderAll16(dec.get()), std::vector<int16_t>(straight.begin() + 2000, straight.end()));
  // The decoder now stands at the end, so this seek goes backward; a sample depends on all the
  // bytes of its channel before it.
  SeekToFrame(dec.get(), 10);
  EXPECT_EQ(RenderAll16(dec.get()), std::vector<int16_t>(straight.begin() + 20, straight.end()));
  // A target past the end stops at the frame count.
  SeekToFrame(dec.get(), 5000);
  EXPECT_EQ(dec->currentFrame, 1500u);
}

}  // namespace
