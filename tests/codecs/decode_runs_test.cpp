// The nibble codecs decode whole buffered runs with their state in locals and
// fall back to the per-sample step at refills, block edges and odd nibbles.
// Whatever the size of the render calls, and so wherever the runs fall, the
// output must be the same: one-frame calls of a mono stream never run at all.
// AD-XPCM, a byte per sample, runs even one frame at a time; there the call
// sizes move where its runs end and hand their state back.
#include <gtest/gtest.h>

#include <random>

#include "codec_test_support.h"

namespace {

std::vector<uint8_t> RandomCodes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> codes(n);
  for (uint8_t& b : codes) b = static_cast<uint8_t>(random());
  return codes;
}

// IMA ADPCM with the step table in the 196-byte header.
std::vector<uint8_t> ImaFile(uint32_t channels, const std::vector<uint8_t>& codes) {
  ByteWriter w;
  w.U32(22050).U16(channels).U16(1);
  for (uint32_t i = 0; i < 89; ++i) w.U16(7 + 37 * i);
  w.U16(0);  // to 0xBC
  w.U32(static_cast<uint32_t>(codes.size() * 2 / channels)).U32(196);
  return w.Bytes(codes).bytes();
}

// Microsoft ADPCM in WAF, the seven standard coefficient pairs; each block's
// header takes random bytes too, so coefficient indexes stay in range only
// through the byte mask and deltas come out of every size.
std::vector<uint8_t> WafFile(uint32_t channels, const std::vector<uint8_t>& codes) {
  const uint32_t blockBytes = 512;
  const uint32_t headerBytes = 7 * channels;
  ByteWriter w;
  w.U8('W').U8('A').U8('F').U8(0).U16(0).U16(channels).U32(22050).U32(0);
  w.U16(blockBytes).U16(0).U16((blockBytes - headerBytes) * 2 / channels + 2).U16(7);
  const int16_t coefs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  for (const auto& pair : coefs) w.U16(static_cast<uint16_t>(pair[0])).U16(static_cast<uint16_t>(pair[1]));
  std::vector<uint8_t> data = codes;
  for (size_t at = 0; at + headerBytes <= data.size(); at += blockBytes) {
    for (uint32_t c = 0; c < channels; ++c) data[at + c] %= 7;
  }
  w.U32(static_cast<uint32_t>(data.size()));
  return w.Bytes(data).bytes();
}

// Headerless OKI: random bytes, with a first byte that no header starts with.
std::vector<uint8_t> OkiFile(const std::vector<uint8_t>& codes) {
  std::vector<uint8_t> file = codes;
  file[0] = 0xFF;
  file[1] = 0xFF;
  return file;
}

// Circus AD-XPCM: one random code byte per sample after the 28-byte header.
std::vector<uint8_t> AdXpcmFile(uint32_t channels, const std::vector<uint8_t>& codes) {
  const uint32_t bytes = static_cast<uint32_t>(codes.size()) / channels * channels;
  ByteWriter w;
  w.U8('X').U8('P').U8('C').U8('M').U32(2 * bytes).U8(2).U8(0).U16(0).U16(1).U16(channels);
  w.U32(22050).U32(0).U16(2 * channels).U16(16);
  return w.Bytes(std::vector<uint8_t>(codes.begin(), codes.begin() + bytes)).bytes();
}

std::vector<uint8_t> Render(Decoder* dec, const std::vector<uint32_t>& chunks) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(8192 * dec->blockAlign);
  for (size_t i = 0;; ++i) {
    const uint32_t chunk = chunks[i % chunks.size()];
    const uint32_t n = RenderFrames(dec, buffer.data(), chunk);
    out.insert(out.end(), buffer.begin(), buffer.begin() + n * dec->blockAlign);
    if (n < chunk) return out;
  }
}

TEST(DecodeRuns, OutputDoesNotDependOnWhereTheRunsFall) {
  // Over two input buffers and an odd number of bytes, so runs meet refills and leftover nibbles.
  const std::vector<uint8_t> codes = RandomCodes(2 * 16384 + 1001, 7);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    CodecId codec;
  } cases[] = {
      {"IMA mono", ImaFile(1, codes), kCodecImaAdpcm},
      {"IMA stereo", ImaFile(2, codes), kCodecImaAdpcm},
      {"MS-ADPCM mono", WafFile(1, codes), kCodecMsAdpcm},
      {"MS-ADPCM stereo", WafFile(2, codes), kCodecMsAdpcm},
      {"OKI", OkiFile(codes), kCodecOkiAdpcm},
      {"AD-XPCM mono", AdXpcmFile(1, codes), kCodecAdXpcm},
      {"AD-XPCM stereo", AdXpcmFile(2, codes), kCodecAdXpcm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, c.file);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(dec->codec->id, c.codec);
    const std::vector<uint8_t> stepByStep = Render(dec.get(), {1});
    EXPECT_GT(stepByStep.size(), 2 * 16384u);
    SeekToFrame(dec.get(), 0);
    EXPECT_EQ(Render(dec.get(), {4096}), stepByStep);
    SeekToFrame(dec.get(), 0);
    EXPECT_EQ(Render(dec.get(), {3, 1, 1021, 2, 8191}), stepByStep);

    // A forward seek skips through the same runs.
    const uint32_t target = static_cast<uint32_t>(stepByStep.size() / dec->blockAlign) - 1001;
    SeekToFrame(dec.get(), 0);
    SeekToFrame(dec.get(), target);
    ASSERT_EQ(dec->currentFrame, target);
    const std::vector<uint8_t> tail = Render(dec.get(), {4096});
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), stepByStep.begin() + target * dec->blockAlign));
    EXPECT_EQ(tail.size(), 1001u * dec->blockAlign);
  }
}

}  // namespace
