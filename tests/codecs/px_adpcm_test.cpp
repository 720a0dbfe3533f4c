// jANIS PX ADPCM: the container fields, the block header and codes with
// their clamps, the header that moves channel 0 only, and a round trip
// through a small encoder that checks the whole-block path against the
// per-sample step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "codec_test_support.h"
#include "round_trip_check.h"

namespace {

constexpr uint32_t kDataStart = 0x30;

std::vector<uint8_t> PxFile(uint32_t channels, const std::vector<uint8_t>& data, uint32_t rate = 22050,
                            uint8_t byte39 = 0) {
  ByteWriter w;
  w.U8('f').U8('P').U8('X').U8(' ').U32(0).U8('c').U8('T').U8('R').U8('K');
  w.U32(kDataStart - 8 + static_cast<uint32_t>(data.size())).U32(0).U32(kDataStart - 8).U32(0).U32(rate);
  w.U16(0).U16(channels).U16(4).U8(2).U8(byte39).Zeros(kDataStart - 40).Bytes(data);
  return w.bytes();
}

// One 16-byte block from its header and up to 28 codes.
std::vector<uint8_t> Block(uint8_t a, uint8_t b, const std::vector<uint8_t>& codes) {
  std::vector<uint8_t> block = {a, b};
  block.resize(16);
  for (size_t i = 0; i < codes.size(); ++i) block[2 + i / 2] |= static_cast<uint8_t>(i % 2 ? codes[i] : codes[i] << 4);
  return block;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PxAdpcm, BlockHeaderCodesAndClamps) {
  struct Case {
    const char* what;
    uint32_t channels;
    std::vector<uint8_t> data;
    std::vector<std::pair<size_t, int16_t>> samples;  // (index, value)
  } cases[] = {
      // Up by 3 << 2 = 12, shift 2; code 7 adds 28, code 15 (-1) subtracts 4.
      {"A 3, B 0x21, codes 0x7F", 1, Block(3, 0x21, {7, 15}), {{0, 40}, {1, 36}, {27, 36}}},
      {"B 0x0F subtracts A << 8", 1, Block(3, 0x0F, {}), {{0, -768}, {27, -768}}},
      // 255 << 8 clamps to 32767; seven codes -1 reach 32760; then code 7 at shift 4.
      {"ceiling", 1, Concat(Block(255, 0x07, {15, 15, 15, 15, 15, 15, 15}), Block(0, 0x40, {7})),
       {{0, 32766}, {6, 32760}, {28, 32767}}},
      // -(255 << 8) clamps to -32768; code 8 at shift 4 stays there.
      {"floor", 1, Block(255, 0x4F, {8, 1}), {{0, -32768}, {1, -32752}}},
      // Channel 1 keeps shift 0 in every block; the second header moves channel 0 again.
      {"stereo header moves channel 0", 2, Concat(Block(3, 0x21, {7, 7}), Block(1, 0x30, {1, 1})),
       {{0, 40}, {1, 7}, {28, 50}, {29, 8}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, PxFile(c.channels, c.data));
    ASSERT_NE(dec, nullptr) << c.what;
    const std::vector<int16_t> pcm = RenderAll16(dec.get());
    ASSERT_EQ(pcm.size(), c.data.size() / 16 * 28) << c.what;
    for (const auto& [index, value] : c.samples) EXPECT_EQ(pcm[index], value) << c.what << ", sample " << index;
  }
}

TEST(PxAdpcm, ContainerFields) {
  // 33 bytes of data: two whole blocks, 112 bytes of output; the part block is not played.
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, PxFile(1, std::vector<uint8_t>(33, 0x11), 0));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->codec->id, kCodecPxAdpcm);
  EXPECT_EQ(dec->sampleRate, 44100u);  // a rate of 0
  EXPECT_EQ(dec->channels, 1u);
  EXPECT_EQ(dec->bitsPerSample, 16u);  // the stored 4 is not used
  EXPECT_EQ(dec->blockAlign, 2u);
  EXPECT_EQ(dec->dataOffset, kDataStart);
  EXPECT_EQ(dec->pcmBytes, 112u);
  EXPECT_EQ(dec->loopFrames, 0u);
  EXPECT_EQ(RenderAll16(dec.get()).size(), 56u);

  struct Refused {
    const char* what;
    uint32_t channels;
    uint8_t byte39;
  } refused[] = {{"no channels", 0, 0}, {"a non-zero byte at 39", 1, 1}, {"more channels than the state holds", 7, 0}};
  for (const Refused& r : refused) {
    std::unique_ptr<MemoryStream> s;
    EXPECT_EQ(OpenBytes(s, PxFile(r.channels, std::vector<uint8_t>(64), 22050, r.byte39)), nullptr) << r.what;
    EXPECT_EQ(s->refs, 1) << r.what;
  }
}

// The decoder's arithmetic written out again, kept apart from the codec.
struct PxModel {
  int32_t value[kMaxChannels] = {};
  int32_t shift[kMaxChannels] = {};

  static int32_t Clamp(int32_t v) { return std::min(32767, std::max(-32768, v)); }
  int16_t Code(uint32_t c, uint32_t code) const {
    const int32_t m = static_cast<int32_t>(code & 7);
    return static_cast<int16_t>(Clamp(value[c] + ((code & 8) ? -((8 - m) << shift[c]) : m << shift[c])));
  }
};

// Per block: the shift of the channel that opens it is the one of 0..15
// that follows the block best; each code is the nearest. Returns the data and fills `decoded`.
std::vector<uint8_t> Encode(const std::vector<int16_t>& samples, uint32_t channels, std::vector<int16_t>* decoded) {
  PxModel model;
  std::vector<uint8_t> data;
  for (size_t first = 0; first < samples.size(); first += 28) {
    const uint32_t opener = static_cast<uint32_t>(first % channels);
    uint32_t bestShift = 0;
    int64_t bestError = INT64_MAX;
    for (uint32_t s = 0; s < 16; ++s) {
      PxModel trial = model;
      trial.shift[opener] = static_cast<int32_t>(s);
      int64_t error = 0;
      for (size_t i = first; i < first + 28 && i < samples.size(); ++i) {
        const uint32_t c = static_cast<uint32_t>(i % channels);
        int best = 1 << 30;
        int16_t next = 0;
        for (uint32_t code = 0; code < 16; ++code) {
          const int16_t v = trial.Code(c, code);
          if (std::abs(v - samples[i]) < best) {
            best = std::abs(v - samples[i]);
            next = v;
          }
        }
        trial.value[c] = next;
        error += best;
      }
      if (error < bestError) {
        bestError = error;
        bestShift = s;
      }
    }
    model.shift[opener] = static_cast<int32_t>(bestShift);
    std::vector<uint8_t> codes;
    for (size_t i = first; i < first + 28; ++i) {
      const uint32_t c = static_cast<uint32_t>(i % channels);
      const int16_t target = i < samples.size() ? samples[i] : 0;
      uint32_t bestCode = 0;
      for (uint32_t code = 1; code < 16; ++code) {
        if (std::abs(model.Code(c, code) - target) < std::abs(model.Code(c, bestCode) - target)) bestCode = code;
      }
      model.value[c] = model.Code(c, bestCode);
      decoded->push_back(static_cast<int16_t>(model.value[c]));
      codes.push_back(static_cast<uint8_t>(bestCode));
    }
    const std::vector<uint8_t> block = Block(0, static_cast<uint8_t>(bestShift << 4), codes);
    data.insert(data.end(), block.begin(), block.end());
  }
  return data;
}

// Channel counts whose frames line up with the blocks (1, 2, 4) take the
// whole-block path; with 3 the blocks open on every channel in turn. Every
// piece size gives the same samples.
TEST(PxAdpcm, RoundTripInAnyPiecesAndSeeks) {
  for (uint32_t channels : {1u, 2u, 3u, 4u}) {
    std::vector<int16_t> tone;
    const uint32_t frames = 12000 / channels * 3;  // over one input buffer
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) tone.push_back(static_cast<int16_t>(9000 * std::sin(f * 0.04) + c));
    }
    std::vector<int16_t> expected;
    const std::vector<uint8_t> file = PxFile(channels, Encode(tone, channels, &expected));
    expected.resize(expected.size() / channels * channels);
    const uint32_t total = static_cast<uint32_t>(expected.size()) / channels;
    ExpectRoundTrip(file, expected, {1, 13, 4096}, {total - 150, 5, total / 2, 0},
                    std::to_string(channels) + " channels");
  }
}

}  // namespace
