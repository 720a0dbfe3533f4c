// The check behind the encoder round trips of the per-sample codecs: the
// decoder gives the encoder's reconstruction whatever the piece size (so a
// whole-group path and the per-sample step agree), and the same samples
// again after seeks back and forth; a seek past the end stops at the end.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "codec_test_support.h"

inline void ExpectRoundTrip(const std::vector<uint8_t>& file, const std::vector<int16_t>& expected,
                            std::initializer_list<uint32_t> pieces, std::initializer_list<uint32_t> seekTargets,
                            const std::string& what) {
  for (uint32_t piece : pieces) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, file);
    ASSERT_NE(dec, nullptr) << what;
    EXPECT_EQ(RenderAll16(dec.get(), piece), expected) << what << ", pieces of " << piece;
  }

  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, file);
  ASSERT_NE(dec, nullptr) << what;
  const uint32_t channels = dec->channels;
  constexpr uint32_t kFrames = 100;
  for (uint32_t target : seekTargets) {
    SeekToFrame(dec.get(), target);
    EXPECT_EQ(dec->currentFrame, target) << what;
    std::vector<uint8_t> out(2 * channels * kFrames);
    ASSERT_EQ(RenderFrames(dec.get(), out.data(), kFrames), kFrames) << what << ", after a seek to " << target;
    for (uint32_t i = 0; i < kFrames * channels; ++i) {
      ASSERT_EQ(static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8), expected[target * channels + i])
          << what << ", after a seek to " << target;
    }
  }
  SeekToFrame(dec.get(), dec->totalFrames + 9);
  EXPECT_EQ(dec->currentFrame, dec->totalFrames) << what;
}
