// Microsoft ADPCM in the KID WAF container.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "codec_test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using CoefPairs = std::vector<std::pair<int16_t, int16_t>>;

// The seven pairs of the Microsoft ADPCM standard.
const CoefPairs kStandardCoefs = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

struct Waf {
  uint32_t channels = 1;
  uint32_t rate = 22050;
  uint32_t blockBytes = 0;
  uint32_t samplesPerBlock = 0;
  CoefPairs coefs = kStandardCoefs;
  std::vector<uint8_t> data;
  int64_t dataSize = -1;  // the data's own size unless set
};

std::vector<uint8_t> WafFile(const Waf& waf) {
  ByteWriter w;
  w.U8('W').U8('A').U8('F').U8(0).U16(0).U16(waf.channels).U32(waf.rate).U32(0);
  w.U16(waf.blockBytes).U16(0).U16(waf.samplesPerBlock).U16(static_cast<uint32_t>(waf.coefs.size()));
  for (const auto& pair : waf.coefs) w.U16(static_cast<uint16_t>(pair.first)).U16(static_cast<uint16_t>(pair.second));
  w.U32(waf.dataSize < 0 ? static_cast<uint32_t>(waf.data.size()) : static_cast<uint32_t>(waf.dataSize));
  w.Bytes(waf.data);
  if (w.size() < 64) w.Zeros(64 - w.size());  // the open needs 64 bytes
  return w.bytes();
}

std::vector<uint8_t> MonoBlock(uint8_t index, int16_t delta, int16_t sample1, int16_t sample2,
                               const std::vector<uint8_t>& codes) {
  ByteWriter w;
  w.U8(index).U16(static_cast<uint16_t>(delta)).U16(static_cast<uint16_t>(sample1)).U16(static_cast<uint16_t>(sample2));
  return w.Bytes(codes).bytes();
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int16_t> DecodeWaf(const Waf& waf) {
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, WafFile(waf));
  if (dec == nullptr) return {};
  return RenderAll16(dec.get());
}

// The header's fields are in the probe's table test; here the block count
// and the coefficients.
TEST(MsAdpcm, BlockCountAndCoefficients) {
  Waf waf;
  waf.blockBytes = 256;
  waf.samplesPerBlock = 500;
  waf.data.resize(3 * 256 + 100);  // a partial block of 100 bytes: 2 + 93 * 2 frames
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, WafFile(waf));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->work.msAdpcm.blockCount, 3u);
  EXPECT_EQ(dec->work.msAdpcm.coef2[6], -232);
  EXPECT_EQ(dec->work.msAdpcm.coef1[7], 0);  // past K
}

TEST(MsAdpcm, HeadersThatFailTheOpen) {
  struct Case {
    const char* what;
    uint32_t channels, blockBytes, samplesPerBlock, pairs, pairsStored;
    bool opens;
  } cases[] = {
      {"K = 256", 1, 256, 500, 256, 256, true},
      {"K = 257", 1, 256, 500, 257, 257, false},
      {"coefficients cut short", 1, 256, 500, 40, 20, false},
      {"no channels", 0, 256, 500, 7, 7, false},
      {"three channels", 3, 256, 500, 7, 7, false},
      {"block size 0", 1, 0, 500, 7, 7, false},
      {"samples per block 0", 1, 256, 0, 7, 7, false},
  };
  for (const Case& c : cases) {
    Waf waf;
    waf.channels = c.channels;
    waf.blockBytes = c.blockBytes;
    waf.samplesPerBlock = c.samplesPerBlock;
    waf.coefs = CoefPairs(c.pairs, {256, 0});
    waf.data.resize(512);
    std::vector<uint8_t> file = WafFile(waf);
    // Store fewer pairs than K says, and nothing after them.
    if (c.pairsStored < c.pairs) file.resize(24 + 4 * c.pairsStored);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, file);
    EXPECT_EQ(dec != nullptr, c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(stream->refs, 1) << c.what;
    }
  }
}

// Each block gives sample2, sample1, then its codes, high nibble first; the
// next header starts at the byte after the last code even when the stored
// block size says otherwise.
TEST(MsAdpcm, MonoBlocksHeaderSamplesFirstAndNextHeaderFromNextByte) {
  Waf waf;
  waf.blockBytes = 16;  // the blocks are 8 bytes: only a seek would use this
  waf.samplesPerBlock = 4;
  waf.dataSize = 32;
  // Pair 0 (256, 0): code 0 keeps 100 and the delta drops from 16 to 14,
  // raised to 16; code 1 then adds 16.
  // Pair 1 (512, -256): code 7 gives 1100 + 7 * 20; the delta becomes 47,
  // and code 0 predicts (512 * 1240 - 256 * 1000) >> 8 = 1480.
  waf.data = Concat(MonoBlock(0, 16, 100, 50, {0x01}), MonoBlock(1, 20, 1000, 900, {0x70}));
  EXPECT_EQ(DecodeWaf(waf), (std::vector<int16_t>{50, 100, 100, 116, 900, 1000, 1240, 1480}));

  // One code per block: the low nibble of its byte is dropped.
  waf.samplesPerBlock = 3;
  waf.data = Concat(MonoBlock(0, 16, 100, 50, {0x1F}), MonoBlock(0, 16, 200, 150, {0x2F}));
  EXPECT_EQ(DecodeWaf(waf), (std::vector<int16_t>{50, 100, 116, 150, 200, 232}));
}

TEST(MsAdpcm, StereoHeaderLayoutAndNibbleOrder) {
  Waf waf;
  waf.channels = 2;
  waf.blockBytes = 15;
  waf.samplesPerBlock = 3;
  ByteWriter block;
  block.U8(0).U8(2);                                 // predictor pairs: (256, 0) and (0, 0)
  block.U16(16).U16(32);                             // deltas
  block.U16(10).U16(static_cast<uint16_t>(-7));      // sample1
  block.U16(5).U16(static_cast<uint16_t>(-3));       // sample2
  block.U8(0x2F);                                    // channel 0 code 2, channel 1 code -1
  waf.data = block.bytes();
  EXPECT_EQ(DecodeWaf(waf), (std::vector<int16_t>{5, -3, 10, -7, 42, -32}));
}

// The clamped value is the one kept as sample1.
TEST(MsAdpcm, ClampsAndKeepsTheClampedSample) {
  Waf waf;
  waf.blockBytes = 16;
  waf.samplesPerBlock = 4;
  // 32000 + 7 * 2000 clamps to 32767 and the delta becomes 4796: code -1
  // then gives 32767 - 4796. At the bottom, -32000 - 8 * 2000 clamps and
  // the delta becomes 6000: code 1 gives -32768 + 6000.
  waf.data = Concat(MonoBlock(0, 2000, 32000, 0, {0x7F}), MonoBlock(0, 2000, -32000, 0, {0x81}));
  waf.data.resize(32);
  EXPECT_EQ(DecodeWaf(waf), (std::vector<int16_t>{0, 32000, 32767, 27971, 0, -32000, -32768, -26768}));
}

// A predictor index at or past K selects coefficients of 0.
TEST(MsAdpcm, IndexPastTheTableSelectsZeroCoefficients) {
  for (uint8_t index : {uint8_t{1}, uint8_t{255}}) {
    Waf waf;
    waf.coefs = {{256, 0}};
    waf.blockBytes = 8;
    waf.samplesPerBlock = 4;
    waf.data = MonoBlock(index, 16, 1000, 900, {0x11});
    EXPECT_EQ(DecodeWaf(waf), (std::vector<int16_t>{900, 1000, 16, 16})) << int{index};
  }
}

TEST(MsAdpcm, ShortAndCutData) {
  struct Case {
    const char* what;
    size_t dataBytes;
    int64_t dataSize;
    uint32_t totalFrames;
    size_t rendered;
  } cases[] = {
      // Blocks of 10 bytes: a 7-byte header and 3 code bytes, 8 samples.
      // A partial last block holds what its bytes reach: nothing before its
      // header is whole, then the header's two frames and two per code byte.
      {"data smaller than a block header", 6, -1, 0, 0},
      {"data of one block header", 7, -1, 2, 2},
      {"data smaller than a block", 9, -1, 6, 6},
      {"partial block shorter than its header", 25, -1, 16, 16},
      {"partial block of a header and a code byte", 28, -1, 20, 20},
      {"input ends at a block header", 10, 30, 24, 8},
      {"input ends inside a block", 18, 30, 24, 8 + 2 + 2},
  };
  for (const Case& c : cases) {
    Waf waf;
    waf.blockBytes = 10;
    waf.samplesPerBlock = 8;
    waf.dataSize = c.dataSize;
    for (int b = 0; b < 3; ++b) waf.data = Concat(waf.data, MonoBlock(0, 16, 100, 50, {0x12, 0x34, 0x56}));
    waf.data.resize(c.dataBytes);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, WafFile(waf));
    ASSERT_NE(dec, nullptr) << c.what;
    EXPECT_EQ(dec->totalFrames, c.totalFrames) << c.what;
    EXPECT_EQ(RenderAll16(dec.get(), 5).size(), c.rendered) << c.what;
  }
}

// Blocks of random codes are valid data; a seek must give what playing from
// the start gives.
TEST(MsAdpcm, SeekLandsOnBlockStarts) {
  for (uint32_t channels : {1u, 2u}) {
    const uint32_t blockBytes = 64;
    const uint32_t samplesPerBlock = (blockBytes - 7 * channels) * 2 / channels + 2;
    std::mt19937 random(channels);
    Waf waf;
    waf.channels = channels;
    waf.blockBytes = blockBytes;
    waf.samplesPerBlock = samplesPerBlock;
    for (int b = 0; b < 6; ++b) {
      ByteWriter block;
      for (uint32_t c = 0; c < channels; ++c) block.U8(random() % 7);
      for (uint32_t c = 0; c < channels; ++c) block.U16(16 + random() % 500);
      for (uint32_t i = 0; i < 2 * channels; ++i) block.U16(random() % 20000 - 10000);
      while (block.size() < blockBytes) block.U8(random());
      waf.data = Concat(waf.data, block.bytes());
    }
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, WafFile(waf));
    ASSERT_NE(dec, nullptr);
    const std::vector<int16_t> all = RenderAll16(dec.get());
    ASSERT_EQ(all.size(), 6u * samplesPerBlock * channels);

    for (uint32_t target : {3 * samplesPerBlock, samplesPerBlock + 7, 0u, 5 * samplesPerBlock + 1}) {
      stream->seeks.clear();
      SeekToFrame(dec.get(), target);
      EXPECT_EQ(dec->currentFrame, target);
      ASSERT_EQ(stream->seeks.size(), 1u);
      EXPECT_EQ(stream->seeks[0], dec->dataOffset + target / samplesPerBlock * blockBytes);
      const std::vector<int16_t> rest = RenderAll16(dec.get(), 17);
      ASSERT_EQ(rest.size(), all.size() - target * channels) << target;
      EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + target * channels)) << target;
    }
    SeekToFrame(dec.get(), dec->totalFrames + 5);
    EXPECT_EQ(dec->currentFrame, dec->totalFrames);
    uint8_t out[4];
    EXPECT_EQ(RenderFrames(dec.get(), out, 1), 0u);
  }
}

// ffmpeg's Microsoft ADPCM encoder and decoder are the oracle: its blocks and
// coefficient table, rewrapped as WAF, must decode to exactly what ffmpeg
// decodes from its own file.
class MsAdpcmOracle : public FfmpegOracle {
 protected:
  // A chirp over a slower tone, with noise: it exercises every coefficient
  // pair and both ends of the delta range.
  void WriteSignal(const std::string& path, uint32_t channels, uint32_t frames) {
    std::mt19937 random(7);
    std::ofstream out(path, std::ios::binary);
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        const double t = f / 22050.0;
        double v = 14000 * std::sin(2 * kPi * (200 + 3000 * t) * t * (c + 1)) + 9000 * std::sin(2 * kPi * 90 * t);
        v += static_cast<int>(random() % 2001) - 1000;
        if (f > frames * 3 / 4) v *= 0.001;  // a quiet tail drives the delta to its floor
        const int16_t s = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
        out.put(static_cast<char>(s & 0xFF)).put(static_cast<char>((s >> 8) & 0xFF));
      }
    }
  }

  // The format chunk's geometry and coefficients, and the data chunk.
  static bool ParseWave(const std::vector<uint8_t>& wav, Waf& waf) {
    if (wav.size() < 12 || memcmp(wav.data(), "RIFF", 4) != 0 || memcmp(wav.data() + 8, "WAVE", 4) != 0) return false;
    bool haveFormat = false;
    bool haveData = false;
    for (size_t at = 12; at + 8 <= wav.size();) {
      const uint8_t* chunk = wav.data() + at;
      const uint32_t size = ReadLE32(chunk + 4);
      if (at + 8 + size > wav.size()) return false;
      if (memcmp(chunk, "fmt ", 4) == 0 && size >= 22 && ReadLE16(chunk + 8) == 2) {
        waf.channels = ReadLE16(chunk + 10);
        waf.rate = ReadLE32(chunk + 12);
        waf.blockBytes = ReadLE16(chunk + 20);
        waf.samplesPerBlock = ReadLE16(chunk + 26);
        const uint32_t pairs = ReadLE16(chunk + 28);
        if (size < 22 + 4 * pairs) return false;
        waf.coefs.clear();
        for (uint32_t i = 0; i < pairs; ++i) {
          waf.coefs.emplace_back(static_cast<int16_t>(ReadLE16(chunk + 30 + 4 * i)),
                                 static_cast<int16_t>(ReadLE16(chunk + 32 + 4 * i)));
        }
        haveFormat = true;
      } else if (memcmp(chunk, "data", 4) == 0) {
        waf.data.assign(chunk + 8, chunk + 8 + size);
        haveData = true;
      }
      at += 8 + size + (size & 1);
    }
    return haveFormat && haveData;
  }

  void Compare(uint32_t channels, uint32_t blockSize) {
    const std::string raw = dir_ + "/in.raw";
    const std::string wav = dir_ + "/ms.wav";
    const std::string decoded = dir_ + "/out.raw";
    WriteSignal(raw, channels, 20000);
    ASSERT_EQ(Ffmpeg("-f s16le -ar 22050 -ac " + std::to_string(channels) + " -i " + raw + " -c:a adpcm_ms -block_size " +
                     std::to_string(blockSize) + " " + wav),
              0);
    ASSERT_EQ(Ffmpeg("-i " + wav + " -f s16le -c:a pcm_s16le " + decoded), 0);

    Waf waf;
    ASSERT_TRUE(ParseWave(ReadFile(wav), waf));
    ASSERT_EQ(waf.blockBytes, blockSize);
    const std::vector<int16_t> expected = ReadS16(decoded);
    const std::vector<int16_t> ours = DecodeWaf(waf);
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(ours[i], expected[i]) << "sample " << i << " of " << channels << " channels, block " << blockSize;
    }
  }
};

// A last block cut short decodes as far as its bytes reach, as ffmpeg (and
// sox, where installed) decode the same data in a WAVE file.
TEST_F(MsAdpcmOracle, APartialLastBlockMatchesFfmpegAndSox) {
  const bool sox = std::system("sox --version > /dev/null 2>&1") == 0;
  for (uint32_t channels : {1u, 2u}) {
    const uint32_t blockSize = 256 * channels;
    const std::string raw = dir_ + "/in.raw", wav = dir_ + "/ms.wav", cut = dir_ + "/cut.wav";
    WriteSignal(raw, channels, 20000);
    ASSERT_EQ(Ffmpeg("-f s16le -ar 22050 -ac " + std::to_string(channels) + " -i " + raw + " -c:a adpcm_ms -block_size " +
                     std::to_string(blockSize) + " " + wav),
              0);
    std::vector<uint8_t> file = ReadFile(wav);
    Waf waf;
    ASSERT_TRUE(ParseWave(file, waf));
    for (uint32_t partial : {7 * channels, 7 * channels + 1, 100u, blockSize - 1}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, a last block of " + std::to_string(partial) + " bytes");
      // The data chunk is last: cut it and its sizes.
      Waf shorter = waf;
      shorter.data.resize((waf.data.size() / blockSize - 1) * blockSize + partial);
      std::vector<uint8_t> bytes(file.begin(), file.end() - static_cast<long>(waf.data.size() - shorter.data.size()));
      const size_t dataAt = bytes.size() - shorter.data.size();
      WriteLE32(bytes.data() + dataAt - 4, static_cast<uint32_t>(shorter.data.size()));
      WriteLE32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 8));
      WriteFile(cut, bytes);
      const std::string decoded = dir_ + "/out.raw";
      ASSERT_EQ(Ffmpeg("-i " + cut + " -f s16le -c:a pcm_s16le " + decoded), 0);
      const std::vector<int16_t> ours = DecodeWaf(shorter);
      EXPECT_EQ(ours, ReadS16(decoded));
      if (sox) {
        const std::string soxed = dir_ + "/sox.raw";
        ASSERT_EQ(std::system(("sox " + cut + " -t s16 " + soxed + " > /dev/null 2>&1").c_str()), 0);
        EXPECT_EQ(ours, ReadS16(soxed));
      }
    }
  }
}

TEST_F(MsAdpcmOracle, MonoMatchesFfmpeg) {
  for (uint32_t blockSize : {256u, 1024u, 4096u}) Compare(1, blockSize);
}

TEST_F(MsAdpcmOracle, StereoMatchesFfmpeg) {
  for (uint32_t blockSize : {512u, 2048u}) Compare(2, blockSize);
}

}  // namespace
