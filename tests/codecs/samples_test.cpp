// The bundled samples of these codecs open and decode whole, to the tone
// that their writer encoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codec_test_support.h"

namespace {

TEST(CodecSamples, OpenAndDecodeToTheirTone) {
  struct Case {
    const char* file;
    CodecId codec;
    uint32_t channels;
    uint32_t frames;
    uint32_t toneFrames;  // the writer's tone; the rest is padding
    double frequency;     // of channel 0; channel 1 is a fifth above
  } cases[] = {
      {"tone.ima", kCodecImaAdpcm, 1, 6615, 6615, 440},
      {"tone.waf", kCodecMsAdpcm, 1, 7000, 6615, 523},  // 14 whole blocks of 500
      {"tone_stereo.nwa", kCodecNwaDpcm, 2, 3307, 3307, 330},
      {"tone.wpd", kCodecRlDpcm, 1, 7615, 6615, 392},  // 1000 frames of silence
      {"tone_stereo.bw", kCodecBwAdpcm, 2, 6615, 6615, 392},
      {"tone.px", kCodecPxAdpcm, 1, 6636, 6615, 494},  // 237 whole blocks of 28
      {"tone_vc.xpcm", kCodecVcXpcm, 1, 6615, 6615, 22050.0 * 82 / 4096},  // the tone sits on FFT bin 82
      {"tone_ad_stereo.xpcm", kCodecAdXpcm, 2, 6615, 6615, 330},
  };
  const char* root = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  for (const Case& c : cases) {
    std::ifstream in(std::string(root) + "/samples/" + c.file, std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    ASSERT_NE(dec, nullptr) << c.file;
    EXPECT_EQ(dec->codec->id, c.codec) << c.file;
    EXPECT_EQ(dec->channels, c.channels) << c.file;
    EXPECT_EQ(dec->sampleRate, 22050u) << c.file;
    EXPECT_EQ(dec->totalFrames, c.frames) << c.file;
    const std::vector<int16_t> pcm = RenderAll16(dec.get());
    ASSERT_EQ(pcm.size(), c.frames * c.channels) << c.file;

    // Past the first frames, where the adaptive steps are still growing.
    double squaredError = 0;
    for (uint32_t f = 100; f < c.toneFrames; ++f) {
      for (uint32_t ch = 0; ch < c.channels; ++ch) {
        const double tone = 12000 * std::sin(2 * 3.14159265358979 * c.frequency * std::pow(1.5, ch) * f / 22050);
        const double error = pcm[f * c.channels + ch] - tone;
        squaredError += error * error;
      }
    }
    EXPECT_LT(std::sqrt(squaredError / ((c.toneFrames - 100) * c.channels)), 600) << c.file;
  }
}

}  // namespace
