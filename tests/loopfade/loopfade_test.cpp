// Loop count and fade-out over looping and plain stored-PCM sounds.
#include "loopfade/loopfade.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/codec.h"  // loopEnabled, which no front end reads
#include "tests/support/memory_stream.h"

namespace {

// A "wdt1" sound: `introFrames` then `loopFrames` that repeat, mono, every
// sample `value` (16-bit: little-endian; 8-bit: one unsigned byte; 24-bit: three bytes).
std::vector<uint8_t> MakeLoopedWdt(uint32_t rate, uint32_t introFrames, uint32_t loopFrames, uint32_t bits,
                                   int32_t value) {
  const uint32_t bytes = bits / 8;
  std::vector<uint8_t> b(0x1C, 0);
  PutBytes(b, 0, "wdt1");
  PutLE32(b, 0x04, introFrames * bytes);
  PutLE32(b, 0x08, loopFrames * bytes);
  PutLE16(b, 0x0E, 1);
  PutLE32(b, 0x10, rate);
  PutLE16(b, 0x18, bytes);
  PutLE16(b, 0x1A, bits);
  for (uint32_t i = 0; i < introFrames + loopFrames; ++i) {
    for (uint32_t k = 0; k < bytes; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * k)));
  }
  return b;
}

struct Opened {
  explicit Opened(std::vector<uint8_t> bytes) : stream(std::move(bytes)) {
    dec = OpenDecoder(stream.stream());
    loopFade = dec != nullptr ? CreateLoopFade(dec) : nullptr;
  }
  ~Opened() {
    DestroyLoopFade(loopFade);
    CloseDecoder(dec);
  }
  // Renders in calls of `chunk` frames until the controller ends the sound.
  uint32_t RenderAll(uint32_t chunk) {
    std::vector<uint8_t> buffer(chunk * GetBlockAlign(dec));
    uint32_t total = 0;
    for (uint32_t calls = 0; calls < 100000; ++calls) {
      const uint32_t n = RenderWithFade(loopFade, buffer.data(), chunk);
      if (n == 0) break;
      total += n;
    }
    return total;
  }
  MemoryStream stream;
  Decoder* dec = nullptr;
  LoopFade* loopFade = nullptr;
};

int16_t Sample16(const std::vector<uint8_t>& b, size_t frame) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[2 * frame] | (b[2 * frame + 1] << 8)));
}

TEST(LoopFade, GainTableIsTheExponentialItStandsFor) {
  for (int j = 0; j < 64; ++j) {
    EXPECT_EQ(kFadeGain[j], static_cast<int>(std::floor(256.0 * std::pow(2.0, -(j + 1) / 64.0)))) << j;
  }
  EXPECT_EQ(kFadeGain[0], 253);
  EXPECT_EQ(kFadeGain[63], 128);
}

TEST(LoopFade, TwoLoopsAndAFadeAtOneKilohertz) {
  Opened s(MakeLoopedWdt(1000, 200, 200, 16, 1000));
  ASSERT_NE(s.loopFade, nullptr);
  EXPECT_EQ(s.loopFade->fading, 1);  // configured at once with 2 loops and 5000 ms
  EXPECT_EQ(s.loopFade->fadeFrames, 5000u);
  ConfigureLoopFade(s.loopFade, 2, 100);
  EXPECT_EQ(s.loopFade->fadeStart, 600u);
  EXPECT_EQ(s.loopFade->fadeFrames, 100u);
  EXPECT_EQ(GetLoopFadeLengthMs(s.loopFade), 700u);
  EXPECT_EQ(s.RenderAll(64), 700u);  // frames 0..699, the last call cut at the end of the fade
  EXPECT_EQ(GetCurrentFrame(s.dec), 700u);
}

TEST(LoopFade, ZeroLoopsOnALoopingSoundLoopsWithoutEnd) {
  Opened s(MakeLoopedWdt(1000, 200, 200, 16, 1000));
  ConfigureLoopFade(s.loopFade, 0, 5000);
  EXPECT_EQ(s.loopFade->fading, 0);
  EXPECT_EQ(GetLoopFadeLengthMs(s.loopFade), 400u);
  std::vector<uint8_t> buffer(2 * 1000);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(RenderWithFade(s.loopFade, buffer.data(), 1000), 1000u);
}

TEST(LoopFade, OneLoopAndNoFadePlaysTheSoundOnce) {
  Opened s(MakeLoopedWdt(1000, 300, 100, 16, 1000));
  ConfigureLoopFade(s.loopFade, 1, 0);
  EXPECT_EQ(s.loopFade->fading, 1);
  EXPECT_EQ(s.RenderAll(64), 400u);  // exactly totalFrames although the decoder loops
  EXPECT_EQ(GetLoopFadeLengthMs(s.loopFade), 400u);
}

TEST(LoopFade, ASoundWithoutLoopPassesStraightThrough) {
  Opened s(MakeWave(900, 8000));
  EXPECT_EQ(s.loopFade->fading, 0);
  EXPECT_EQ(GetLoopFadeLengthMs(s.loopFade), static_cast<uint32_t>(GetLengthMs(s.dec)));
  EXPECT_EQ(s.dec->loopEnabled, 0u);
  std::vector<uint8_t> buffer(2 * 1024);
  ASSERT_EQ(RenderWithFade(s.loopFade, buffer.data(), 1024), 900u);
  EXPECT_EQ(Sample16(buffer, 899), 899);  // untouched
}

TEST(LoopFade, TheGainStepsOncePerCall) {
  Opened s(MakeLoopedWdt(1000, 200, 200, 16, 10000));
  ConfigureLoopFade(s.loopFade, 2, 1000);  // fadeStart 600, fadeFrames 1000
  std::vector<uint8_t> buffer(2 * 100);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(RenderWithFade(s.loopFade, buffer.data(), 100), 100u);  // the last from 700
  // k = 100 of 1000: g = 51, multiplier kFadeGain[51], shift 8, for every frame of the call.
  const int expected = static_cast<int>((10000LL * kFadeGain[51]) >> 8);
  EXPECT_EQ(Sample16(buffer, 0), expected);
  EXPECT_EQ(Sample16(buffer, 99), expected);
  // From 1100, half-way: g = 256, the shift grows by 4 and the multiplier wraps to entry 0.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(RenderWithFade(s.loopFade, buffer.data(), 100), 100u);
  EXPECT_EQ(Sample16(buffer, 0), static_cast<int>((10000LL * kFadeGain[0]) >> 12));
}

// A call that straddles fadeStart leaves the frames before it untouched and
// scales the rest with the gain of k = 0: multiplier 253, shift 8.
struct StraddleCase {
  uint32_t bits;
  int32_t stored;   // the raw sample as stored
  int32_t before;   // read back before fadeStart
  int32_t after;    // read back from fadeStart on
};

int32_t ReadSample(const std::vector<uint8_t>& b, size_t frame, uint32_t bits) {
  const size_t at = frame * (bits / 8);
  switch (bits) {
    case 8: return b[at];
    case 16: return Sample16(b, frame);
    default: {
      const uint32_t raw = (b[at] << 8) | (b[at + 1] << 16) | (static_cast<uint32_t>(b[at + 2]) << 24);
      return static_cast<int32_t>(raw) >> 8;
    }
  }
}

TEST(LoopFade, AStraddlingCallScalesOnlyTheFadedFrames) {
  const StraddleCase cases[] = {
      {16, -256, -256, -253},
      {16, 1000, 1000, (1000 * 253) >> 8},
      {8, 0x80, 0x80, 0x80},                    // silence stays silence
      {8, 0xFF, 0xFF, ((127 * 253) >> 8) ^ 0x80},
      {8, 0x00, 0x00, (((-128 * 253) >> 8) ^ 0x80) & 0xFF},
      {24, -1000000, -1000000, static_cast<int32_t>((-1000000LL * 253) >> 8)},
  };
  for (const StraddleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "-bit " << c.stored);
    Opened s(MakeLoopedWdt(1000, 200, 200, c.bits, c.stored));
    ConfigureLoopFade(s.loopFade, 2, 100);  // fadeStart 600
    std::vector<uint8_t> buffer(100 * (c.bits / 8));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(RenderWithFade(s.loopFade, buffer.data(), 100), 100u);  // to 500
    ASSERT_EQ(RenderWithFade(s.loopFade, buffer.data(), 64), 64u);  // 500..563
    ASSERT_EQ(RenderWithFade(s.loopFade, buffer.data(), 64), 64u);  // 564..627, fade from 600
    EXPECT_EQ(ReadSample(buffer, 35, c.bits), c.before);
    EXPECT_EQ(ReadSample(buffer, 36, c.bits), c.after);
    EXPECT_EQ(ReadSample(buffer, 63, c.bits), c.after);
  }
}

TEST(LoopFade, SeekingBackRestartsBeforeTheFade) {
  Opened s(MakeLoopedWdt(1000, 200, 200, 16, 1000));
  ConfigureLoopFade(s.loopFade, 2, 100);
  EXPECT_EQ(s.RenderAll(128), 700u);
  SeekToMs(s.dec, 0);
  EXPECT_EQ(s.RenderAll(128), 700u);
}

}  // namespace
