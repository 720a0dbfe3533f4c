// The nibble codecs decode whole buffered runs with their state in locals and
// fall back to the per-sample step at refills, block edges and odd nibbles.
// Whatever the size of the render calls, and so wherever the runs fall, the
// output must be the same: one-frame calls of a mono stream never run at all.
// AD-XPCM, a byte per sample, runs even one frame at a time; there the call
// sizes move where its runs end and hand their state back.
#include <gtest/gtest.h>

#include <algorithm>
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
  const uint32_t largest = std::max<uint32_t>(8192, *std::max_element(chunks.begin(), chunks.end()));
  std::vector<uint8_t> buffer(size_t{largest} * dec->blockAlign);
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

// IMA ADPCM a sample at a time as defined: one product and shift per code,
// the predictor and the step index clamped.
std::vector<int16_t> PlainIma(const std::vector<uint8_t>& file) {
  const uint32_t channels = file[4];
  const uint32_t frames = ReadLE32(file.data() + 0xBC);
  static constexpr int kAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  int32_t predictor[2] = {0, 0};
  int index[2] = {0, 0};
  std::vector<int16_t> out;
  size_t at = ReadLE32(file.data() + 0xC0);
  bool low = false;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      if (at >= file.size()) return out;
      const uint32_t code = low ? file[at++] & 0x0F : file[at] >> 4;
      low = !low;
      const int32_t step = static_cast<int32_t>(ReadLE16(file.data() + 8 + 2 * index[c]));
      int32_t diff = (step * static_cast<int32_t>(2 * (code & 7) + 1)) >> 3;
      if (code & 8) diff = -diff;
      predictor[c] = std::min(32767, std::max(-32768, predictor[c] + diff));
      index[c] = std::min(88, std::max(0, index[c] + kAdjust[code & 7]));
      out.push_back(static_cast<int16_t>(predictor[c]));
    }
  }
  return out;
}

// Microsoft ADPCM in WAF a sample at a time as defined: each block header
// read at the byte after the last code, 32-bit wrapping prediction, the
// clamp, the adaptation and its floor.
std::vector<int16_t> PlainMsAdpcm(const std::vector<uint8_t>& file) {
  static constexpr int32_t kAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                         768, 614, 512, 409, 307, 230, 230, 230};
  const uint32_t channels = ReadLE16(file.data() + 6);
  const uint32_t blockBytes = ReadLE16(file.data() + 0x10);
  const uint32_t perBlock = ReadLE16(file.data() + 0x14);
  const uint32_t pairs = ReadLE16(file.data() + 0x16);
  std::vector<int32_t> coef1(256, 0), coef2(256, 0);
  for (uint32_t i = 0; i < pairs; ++i) {
    coef1[i] = static_cast<int16_t>(ReadLE16(file.data() + 24 + 4 * i));
    coef2[i] = static_cast<int16_t>(ReadLE16(file.data() + 26 + 4 * i));
  }
  const uint32_t dataSize = ReadLE32(file.data() + 24 + 4 * pairs);
  // A last block cut short holds its header's two frames and two samples per code byte.
  const uint32_t partial = dataSize % blockBytes;
  const uint32_t partialFrames = partial < 7 * channels ? 0 : std::min(perBlock, 2 + (partial - 7 * channels) * 2 / channels);
  const uint32_t blocks = dataSize / blockBytes + (partialFrames != 0 ? 1 : 0);
  size_t at = 28 + 4 * pairs;
  const auto s16 = [&](size_t& p) { return static_cast<int32_t>(static_cast<int16_t>(ReadLE16(file.data() + (p += 2) - 2))); };
  std::vector<int16_t> out;
  for (uint32_t b = 0; b < blocks; ++b) {
    int32_t index[2], delta[2], sample1[2], sample2[2];
    for (uint32_t c = 0; c < channels; ++c) index[c] = file[at++];
    for (uint32_t c = 0; c < channels; ++c) delta[c] = s16(at);
    for (uint32_t c = 0; c < channels; ++c) sample1[c] = s16(at);
    for (uint32_t c = 0; c < channels; ++c) sample2[c] = s16(at);
    for (uint32_t c = 0; c < channels; ++c) out.push_back(static_cast<int16_t>(sample2[c]));
    for (uint32_t c = 0; c < channels; ++c) out.push_back(static_cast<int16_t>(sample1[c]));
    bool low = false;
    const uint32_t blockFrames = partialFrames != 0 && b + 1 == blocks ? partialFrames : perBlock;
    for (uint32_t n = 2; n < blockFrames; ++n) {
      for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t code = low ? file[at++] & 0x0F : file[at] >> 4;
        low = !low;
        const uint32_t sum = static_cast<uint32_t>(coef1[index[c]]) * static_cast<uint32_t>(sample1[c]) +
                             static_cast<uint32_t>(coef2[index[c]]) * static_cast<uint32_t>(sample2[c]);
        const int32_t value = static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<int32_t>(sum) >> 8) +
            static_cast<uint32_t>(delta[c]) * static_cast<uint32_t>(code >= 8 ? static_cast<int32_t>(code) - 16 : static_cast<int32_t>(code)));
        const int32_t result = std::min(32767, std::max(-32768, value));
        sample2[c] = sample1[c];
        sample1[c] = result;
        delta[c] = std::max(16, static_cast<int32_t>(static_cast<uint32_t>(kAdapt[code]) * static_cast<uint32_t>(delta[c])) >> 8);
        out.push_back(static_cast<int16_t>(result));
      }
    }
    if (low) ++at;  // a half-used byte is dropped
  }
  return out;
}

// WAF with every coefficient slot filled from random words (extremes
// included, so the prediction wraps) and random block headers, blocks whose
// codes end on a half byte in mono.
std::vector<uint8_t> WideWafFile(uint32_t channels, uint32_t blocks, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t perBlock = channels == 1 ? 1011 : 500;
  const uint32_t blockBytes = 7 * channels + ((perBlock - 2) * channels + 1) / 2;
  ByteWriter w;
  w.U8('W').U8('A').U8('F').U8(0).U16(0).U16(channels).U32(22050).U32(0);
  w.U16(blockBytes).U16(0).U16(perBlock).U16(256);
  for (uint32_t i = 0; i < 512; ++i) w.U16(i < 8 ? (i & 1 ? 0x8000 : 0x7FFF) : static_cast<uint16_t>(random()));
  w.U32(blocks * blockBytes);
  for (uint32_t i = 0; i < blocks * blockBytes; ++i) w.U8(random());
  return w.bytes();
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(ReadLE16(bytes.data() + 2 * i));
  return samples;
}

// The state-in-locals runs of both channels against the plain definition,
// for render sizes that put the run ends everywhere: on block edges, input
// refills and half bytes; the large ones let whole blocks decode side by side.
TEST(DecodeRuns, MsAdpcmAndImaMatchTheirPlainDefinition) {
  const std::vector<uint8_t> codes = RandomCodes(3 * 16384 + 777, 11);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<int16_t> (*plain)(const std::vector<uint8_t>&);
  } cases[] = {
      {"IMA mono", ImaFile(1, codes), PlainIma},
      {"IMA stereo", ImaFile(2, codes), PlainIma},
      {"MS-ADPCM mono", WafFile(1, codes), PlainMsAdpcm},
      {"MS-ADPCM stereo", WafFile(2, codes), PlainMsAdpcm},
      {"MS-ADPCM mono, wide coefficients", WideWafFile(1, 90, 5), PlainMsAdpcm},
      {"MS-ADPCM stereo, wide coefficients", WideWafFile(2, 90, 6), PlainMsAdpcm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> expected = c.plain(c.file);
    ASSERT_GT(expected.size(), 40000u);
    for (const std::vector<uint32_t>& chunks :
         std::vector<std::vector<uint32_t>>{{1}, {1024}, {4096}, {2, 999, 1, 4097, 3}, {1011, 500}, {65536},
                                            {3, 30000, 16384, 7}}) {
      std::unique_ptr<MemoryStream> stream;
      DecoderPtr dec = OpenBytes(stream, c.file);
      ASSERT_NE(dec, nullptr);
      ASSERT_EQ(Samples(Render(dec.get(), chunks)), expected) << "render sizes from " << chunks[0];
    }
  }
}

}  // namespace
