// VisualArts NWA: DPCM blocks and stored PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "codec_test_support.h"
#include "nwa_writer.h"

namespace {

using namespace nwa_writer;

// A mono 16-bit file of one block of `samples` samples.
Nwa OneBlock(int level, int start, const std::vector<uint8_t>& codes, uint32_t samples = 1) {
  Nwa nwa;
  nwa.level = level;
  nwa.samplesPerBlock = samples;
  nwa.lastBlockSamples = samples;
  nwa.blocks = {Block(16, {start}, codes)};
  return nwa;
}

std::vector<int16_t> Decode16(const Nwa& nwa) {
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, NwaFile(nwa));
  if (dec == nullptr || dec->codec->id != kCodecNwaDpcm) return {};
  return RenderAll16(dec.get());
}

TEST(Nwa, CodeTableWorkedValues) {
  struct Case {
    const char* what;
    int level;
    std::vector<uint8_t> codes;
    int16_t first;
  } cases[] = {
      {"level 0, code 1, m 5 adds 5 << 3", 0, Codes{0, {}}.Small(1, 5, 0).bits.bytes(), 1040},
      {"level 2, code 1, m 1 adds 1 << 5", 2, Codes{2, {}}.Small(1, 1, 0).bits.bytes(), 1032},
      {"level 1, code 3, m 2, sign 1 subtracts 2 << 6", 1, Codes{1, {}}.Small(3, 2, 1).bits.bytes(), 872},
      {"code 0 keeps the stored value", 0, Codes{0, {}}.Same().bits.bytes(), 1000},
      {"code 7, flag 1 zeroes", 0, Codes{0, {}}.Zero().bits.bytes(), 0},
      {"code 7, flag 0, level 0 shifts 7 bits of m by 9", 0, Codes{0, {}}.Large(3, 0).bits.bytes(), 1000 + (3 << 9)},
      {"code 7, flag 0, level 2 shifts 5 bits of m by 11", 2, Codes{2, {}}.Large(3, 1).bits.bytes(),
       1000 - (3 << 11)},
      // 0b0_0101_001: code 1, then m 5, then sign 0, lowest bit first.
      {"first byte after the stored value, lowest bit first", 0, {0x29}, 1040},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode16(OneBlock(c.level, 1000, c.codes)), std::vector<int16_t>{c.first}) << c.what;
}

// No clamp: the running value wraps as it is written, and 8-bit output is
// the low byte of value + 128 (8-bit PCM is unsigned).
TEST(Nwa, OutputIsTheLowBitsOfTheRunningValue) {
  Nwa wide = OneBlock(0, 32767, Codes{0, {}}.Small(1, 5, 0).Small(1, 5, 1).bits.bytes(), 2);
  EXPECT_EQ(Decode16(wide), (std::vector<int16_t>{-32729, 32767}));

  Nwa narrow;
  narrow.bits = 8;
  narrow.samplesPerBlock = narrow.lastBlockSamples = 3;
  narrow.blocks = {Block(8, {0x7F}, Codes{0, {}}.Small(1, 1, 0).Large(1, 0).Same().bits.bytes())};
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, NwaFile(narrow));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->blockAlign, 1u);
  EXPECT_EQ(dec->bitsPerSample, 8u);
  uint8_t out[3];
  ASSERT_EQ(RenderFrames(dec.get(), out, 3), 3u);
  // 127 + 8 = 135; + 512 = 647 = 0x287; + 128 = 0x307.
  EXPECT_EQ(out[0], 0x07);
  EXPECT_EQ(out[1], 0x07);
  EXPECT_EQ(out[2], 0x07);
}

// Each channel starts from its own stored value; codes alternate channels.
TEST(Nwa, StereoChannelsInterleave) {
  Nwa nwa;
  nwa.channels = 2;
  nwa.samplesPerBlock = nwa.lastBlockSamples = 4;
  nwa.blocks = {Block(16, {100, -100}, Codes{0, {}}.Small(1, 1, 0).Same().Small(2, 1, 1).Zero().bits.bytes())};
  EXPECT_EQ(Decode16(nwa), (std::vector<int16_t>{108, -100, 92, 0}));
}

// A stereo file whose blocks hold an odd sample count is as long as the
// frames its blocks hold (2 of each block of 5 samples), not its sample
// count over the channels: every frame of that length decodes.
TEST(Nwa, StereoBlocksOfOddCountsGiveTheirWholeFrames) {
  Nwa nwa;
  nwa.channels = 2;
  nwa.samplesPerBlock = nwa.lastBlockSamples = 5;
  const std::vector<uint8_t> codes = Codes{0, {}}.Same().Same().Same().Same().Same().bits.bytes();
  nwa.blocks = {Block(16, {1, 2}, codes), Block(16, {3, 4}, codes), Block(16, {5, 6}, codes)};
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, NwaFile(nwa));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->totalFrames, 6u);  // not 15 / 2 = 7
  EXPECT_EQ(GetDataFrames(dec.get()), 6u);
  EXPECT_EQ(RenderAll16(dec.get()), (std::vector<int16_t>{1, 2, 1, 2, 3, 4, 3, 4, 5, 6, 5, 6}));
}

// Stereo blocks of one sample decode to no frame: nothing is output, not
// even bytes that no block wrote.
TEST(Nwa, BlocksOfNoWholeFrameOutputNothing) {
  Nwa nwa;
  nwa.channels = 2;
  nwa.bits = 8;
  nwa.samplesPerBlock = nwa.lastBlockSamples = 1;
  nwa.blocks.assign(5, Block(8, {7, 7}, Codes{0, {}}.Same().bits.bytes()));
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, NwaFile(nwa));
  ASSERT_NE(dec, nullptr);
  // The length is what the blocks hold, not the sample count over the channels.
  EXPECT_EQ(dec->totalFrames, 0u);
  uint8_t out[4];
  EXPECT_EQ(RenderFrames(dec.get(), out, 2), 0u);
}

TEST(Nwa, HeaderCheck) {
  struct Case {
    const char* what;
    std::function<void(ByteWriter&)> patch;
    int expected;  // a CodecId, or -1 for a failed open
  } cases[] = {
      {"consistent", nullptr, kCodecNwaDpcm},
      {"three channels", [](ByteWriter& w) { PatchU16(w, kChannelsAt, 3); }, kCodecOkiAdpcm},
      {"12 bits", [](ByteWriter& w) { PatchU16(w, kBitsAt, 12); }, kCodecOkiAdpcm},
      {"rate 0", [](ByteWriter& w) { w.PatchU32(kRateAt, 0); }, kCodecOkiAdpcm},
      {"decoded size 0", [](ByteWriter& w) { w.PatchU32(kPcmBytesAt, 0); }, kCodecOkiAdpcm},
      {"sample count against decoded size", [](ByteWriter& w) { w.PatchU32(kPcmBytesAt, 402); }, kCodecOkiAdpcm},
      // A file size above the stream's is a file cut short: its whole blocks play.
      {"file size field above the stream's", [](ByteWriter& w) { w.PatchU32(kFileSizeAt, 5000); }, kCodecNwaDpcm},
      // Plainly NWA, and refused rather than played as headerless OKI ADPCM.
      {"file size field below the stream's", [](ByteWriter& w) { w.PatchU32(kFileSizeAt, w.size() - 1); }, -1},
      {"samples per block 0", [](ByteWriter& w) { w.PatchU32(kSamplesPerBlockAt, 0); }, kCodecOkiAdpcm},
      {"block count 0",
       [](ByteWriter& w) {
         w.PatchU32(kBlockCountAt, 0);
         w.PatchU32(kLastBlockAt, 400);  // keeps the sample sum: (0 - 1) x 100 wraps
       },
       kCodecOkiAdpcm},
      {"blocks against sample count", [](ByteWriter& w) { w.PatchU32(kLastBlockAt, 99); }, kCodecOkiAdpcm},
      {"level 3", [](ByteWriter& w) { w.PatchU32(kLevelAt, 3); }, kCodecNwaDpcm},
      {"level 5", [](ByteWriter& w) { w.PatchU32(kLevelAt, 5); }, kCodecNwaDpcm},
      {"level 6", [](ByteWriter& w) { w.PatchU32(kLevelAt, 6); }, -1},
      {"level -2", [](ByteWriter& w) { w.PatchU32(kLevelAt, 0xFFFFFFFE); }, -1},
      {"last block larger than a full one",
       [](ByteWriter& w) {
         w.PatchU32(kSamplesPerBlockAt, 90);
         w.PatchU32(kLastBlockAt, 120);  // 2 x 90 + 120 keeps the sample count
       },
       -1},
      {"offset at the end of the stream", [](ByteWriter& w) { w.PatchU32(44 + 4, w.size()); }, -1},
      {"offset just before the end", [](ByteWriter& w) { w.PatchU32(44 + 4, w.size() - 1); }, kCodecNwaDpcm},
      {"offset table longer than the stream",
       [](ByteWriter& w) {
         w.PatchU32(kBlockCountAt, 400);
         w.PatchU32(kSamplesPerBlockAt, 1);
         w.PatchU32(kLastBlockAt, 1);  // 399 + 1 keeps the sample count
         w.PatchU32(kSampleCountAt, 400);
         w.PatchU32(kPcmBytesAt, 800);
       },
       -1},
  };
  for (const Case& c : cases) {
    Nwa nwa;
    nwa.samplesPerBlock = 100;
    nwa.lastBlockSamples = 100;
    for (int b = 0; b < 3; ++b) nwa.blocks.push_back(Block(16, {0}, std::vector<uint8_t>(40, 0)));
    nwa.patch = c.patch;
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, NwaFile(nwa));
    if (c.expected < 0) {
      EXPECT_EQ(dec, nullptr) << c.what;
      EXPECT_EQ(stream->refs, 1) << c.what;
      continue;
    }
    ASSERT_NE(dec, nullptr) << c.what;
    EXPECT_EQ(dec->codec->id, c.expected) << c.what;
  }
}

TEST(Nwa, UncompressedPlaysAsLinearPcm) {
  const std::vector<uint8_t> samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto file = [&](size_t extra) {
    ByteWriter w;
    w.U16(2).U16(16).U32(44100).U32(0xFFFFFFFF).U32(0).U32(0).U32(12).U32(0).U32(6).U32(0).U32(0).U32(0);
    return w.Bytes(samples).Zeros(extra).bytes();
  };
  std::unique_ptr<MemoryStream> stream;
  // More bytes than header and samples: plainly NWA, refused.
  DecoderPtr dec = OpenBytes(stream, file(20));  // at least the 64 bytes the open needs
  EXPECT_EQ(dec, nullptr);

  // The stored length must make the stream exactly header plus samples.
  std::vector<uint8_t> exact = file(0);
  std::vector<uint8_t> padded(exact);
  padded.resize(64);
  padded[0x14] = 20;  // 20 bytes of samples, 10 of them
  padded[0x1C] = 10;
  dec.reset();
  dec = OpenBytes(stream, padded);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->codec->id, kCodecRawPcm);
  EXPECT_EQ(dec->dataOffset, 44u);
  EXPECT_EQ(dec->blockAlign, 4u);
  EXPECT_EQ(dec->totalFrames, 5u);
  uint8_t out[20];
  ASSERT_EQ(RenderFrames(dec.get(), out, 5), 5u);
  EXPECT_TRUE(std::equal(out, out + 12, samples.begin()));
}

// The reads past the end return -1, taken as code 7 with flag 1: silence,
// with the block's full frame count.
TEST(Nwa, InputEndingInsideABlockDecodesToZeros) {
  NwaEncoder encoder(1, 1, 16);
  Nwa nwa = encoder.Encode(Sine(400, 1, 8000), 200);
  const std::vector<int16_t> whole = Decode16(nwa);
  ASSERT_EQ(whole.size(), 400u);

  nwa.blocks[1].resize(nwa.blocks[1].size() / 2);
  const std::vector<int16_t> cut = Decode16(nwa);
  ASSERT_EQ(cut.size(), 400u);
  EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + 250, whole.begin()));
  for (size_t i = 350; i < 400; ++i) ASSERT_EQ(cut[i], 0) << i;
}

TEST(Nwa, RoundTripWithinQuantisation) {
  struct Case {
    int level;
    uint32_t channels;
    uint32_t bits;
    double amplitude;
    int tolerance;
  } cases[] = {
      // Half the step of the code that the sine's slope needs: a 16-bit slope
      // of up to 360 a sample takes the shift of 5 + level.
      {0, 2, 16, 12000, 16}, {1, 2, 16, 12000, 32}, {2, 1, 16, 12000, 64}, {0, 1, 8, 100, 4}, {2, 2, 8, 100, 16},
      // Levels 3 to 5 shift code 1 by 2 with wider magnitudes: finer steps.
      {3, 2, 16, 12000, 8}, {4, 1, 16, 12000, 8}, {5, 1, 16, 12000, 8}, {5, 2, 8, 100, 2},
  };
  for (const Case& c : cases) {
    const std::vector<int> signal = Sine(1500, c.channels, c.amplitude);
    NwaEncoder encoder(c.level, c.channels, c.bits);
    Nwa nwa = encoder.Encode(signal, 512 * c.channels);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, NwaFile(nwa));
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(dec->totalFrames, 1500u);
    std::vector<uint8_t> out(1500 * dec->blockAlign);
    ASSERT_EQ(RenderFrames(dec.get(), out.data(), 1600), 1500u);
    int worst = 0;
    for (size_t i = 0; i < signal.size(); ++i) {
      const int decoded = c.bits == 16 ? static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8)
                                       : out[i] - 128;
      worst = std::max(worst, std::abs(decoded - signal[i]));
    }
    EXPECT_LE(worst, c.tolerance) << "level " << c.level << ", " << c.channels << " channels, " << c.bits << " bits";
  }
}

// Level 5 mono codes runs of an unchanged value; stereo at level 5, and
// every other level, has no runs.
TEST(Nwa, LevelFiveMonoRunsRepeatTheValue) {
  std::vector<int> signal = Sine(200, 1, 9000);
  signal.insert(signal.begin() + 100, 700, 0);  // digital silence in the middle
  NwaEncoder encoder(5, 1, 16);
  const Nwa nwa = encoder.Encode(signal, 512);
  const std::vector<int16_t> decoded = Decode16(nwa);
  ASSERT_EQ(decoded.size(), signal.size());
  for (size_t i = 0; i < signal.size(); ++i) EXPECT_LE(std::abs(decoded[i] - signal[i]), 16) << "sample " << i;
  for (size_t i = 120; i < 780; ++i) ASSERT_EQ(decoded[i], 0) << "sample " << i;

  // The same codes in stereo are read without run bits: a run's bit is the next code's first.
  Nwa stereo;
  stereo.channels = 2;
  stereo.level = 5;
  stereo.samplesPerBlock = stereo.lastBlockSamples = 4;
  stereo.blocks = {Block(16, {10, 20}, Codes{5, {}}.Same().Same().Small(1, 1, 0).Same().bits.bytes())};
  EXPECT_EQ(Decode16(stereo), (std::vector<int16_t>{10, 20, 14, 20}));
}

// A run never reaches past its block: the next block starts from its own
// stored value, and the last block ends at its sample count.
TEST(Nwa, RunsEndAtTheirBlock) {
  Nwa nwa;
  nwa.level = 5;
  nwa.samplesPerBlock = nwa.lastBlockSamples = 3;
  const std::vector<uint8_t> codes = Codes{5, {}}.Same().Run(255).bits.bytes();
  nwa.blocks = {Block(16, {500}, codes), Block(16, {-7}, codes)};
  EXPECT_EQ(Decode16(nwa), (std::vector<int16_t>{500, 500, 500, -7, -7, -7}));
}

TEST(Nwa, SeekDecodesOnlyTheTargetBlock) {
  // Stereo, 100 frames per block, the last block 30 frames.
  NwaEncoder encoder(2, 2, 16);
  Nwa nwa = encoder.Encode(Sine(330, 2, 10000), 200);
  ASSERT_EQ(nwa.lastBlockSamples, 60u);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, NwaFile(nwa));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->totalFrames, 330u);
  const std::vector<int16_t> all = RenderAll16(dec.get(), 64);
  ASSERT_EQ(all.size(), 660u);
  const uint32_t block2 = ReadLE32(NwaFile(nwa).data() + 44 + 8);

  stream->seeks.clear();
  SeekToFrame(dec.get(), 250);
  EXPECT_EQ(dec->currentFrame, 250u);
  EXPECT_EQ(stream->seeks, std::vector<uint32_t>{block2});
  std::vector<int16_t> rest = RenderAll16(dec.get(), 64);
  ASSERT_EQ(rest.size(), 160u);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + 500));

  for (uint32_t target : {0u, 1u, 100u, 329u}) {
    SeekToFrame(dec.get(), target);
    EXPECT_EQ(dec->currentFrame, target);
    rest = RenderAll16(dec.get(), 64);
    ASSERT_EQ(rest.size(), 660u - 2 * target) << target;
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + 2 * target)) << target;
  }

  SeekToFrame(dec.get(), 5000);
  uint8_t out[4];
  EXPECT_EQ(RenderFrames(dec.get(), out, 1), 0u);
}

// Counts that agree only once wrapped to 32 bits describe no real file; taken
// as NWA, a tiny header could claim a few samples and demand blocks of gigabytes.
TEST(Nwa, CountsThatAgreeOnlyByWrappingAreNotNwa) {
  // 65536 full blocks of 65536 samples wrap to 0: the sum is the last block's 16.
  Nwa blocks;
  blocks.bits = 8;
  blocks.samplesPerBlock = 65536;
  blocks.lastBlockSamples = 16;
  blocks.blocks.assign(65537, {});
  blocks.extraBytes = 2;
  // 0x80000008 16-bit samples are 0x100000010 bytes, which wraps to 16.
  Nwa bytes;
  bytes.samplesPerBlock = bytes.lastBlockSamples = 0x80000008u;
  bytes.blocks = {std::vector<uint8_t>(2)};
  for (const Nwa* nwa : {&blocks, &bytes}) {
    const std::vector<uint8_t> file = NwaFile(*nwa);
    ASSERT_EQ(ReadLE32(file.data() + kPcmBytesAt), 16u);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, file);
    ASSERT_NE(dec, nullptr) << nwa->bits;
    EXPECT_EQ(dec->codec->id, static_cast<int>(kCodecOkiAdpcm)) << nwa->bits;
  }
}

// Past the fixed areas the tables are heap blocks, freed at close (the
// sanitizer build checks the freeing).
TEST(Nwa, LargeTablesLiveInHeapBlocks) {
  // 16421 blocks, all pointing at the same two bytes.
  Nwa many;
  many.bits = 8;
  many.samplesPerBlock = many.lastBlockSamples = 1;
  many.blocks.assign(kNwaFixedBlockCount + 1, {});
  many.extraBytes = 2;
  many.patch = [](ByteWriter& w) {
    const uint32_t shared = static_cast<uint32_t>(w.size()) - 2;
    for (uint32_t i = 0; i <= kNwaFixedBlockCount; ++i) w.PatchU32(44 + 4 * i, shared);
    w.bytes()[shared] = 10;
    w.bytes()[shared + 1] = 0x09;  // code 1, m 1, sign 0: 10 + 8
  };
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, NwaFile(many));
  ASSERT_NE(dec, nullptr);
  EXPECT_NE(dec->work.nwa.blockOffsets, dec->work.nwa.fixedOffsets);
  std::vector<uint8_t> out(kNwaFixedBlockCount + 2);
  ASSERT_EQ(RenderFrames(dec.get(), out.data(), kNwaFixedBlockCount + 2), kNwaFixedBlockCount + 1);
  EXPECT_EQ(out[0], 18 + 128);
  EXPECT_EQ(out[kNwaFixedBlockCount], 18 + 128);

  // A block of 40000 16-bit samples needs 80000 bytes.
  NwaEncoder encoder(0, 1, 16);
  Nwa large = encoder.Encode(Sine(40100, 1, 5000), 40000);
  dec.reset();
  dec = OpenBytes(stream, NwaFile(large));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->work.nwa.blockOffsets, dec->work.nwa.fixedOffsets);
  EXPECT_EQ(RenderAll16(dec.get(), 4096).size(), 40100u);

  // A single block is only ever its last one: a header's huge full-block size
  // asks for no buffer beyond the fixed area.
  Nwa single = encoder.Encode(Sine(100, 1, 5000), 100);
  single.samplesPerBlock = 0x40000000;
  dec.reset();
  dec = OpenBytes(stream, NwaFile(single));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(RenderAll16(dec.get(), 4096).size(), 100u);
  SeekToFrame(dec.get(), 50);
  EXPECT_EQ(RenderAll16(dec.get(), 4096).size(), 50u);

  // Both heap blocks taken, then a bad offset: the open fails and frees them.
  large.blocks.resize(kNwaFixedBlockCount + 1, std::vector<uint8_t>(2));
  large.lastBlockSamples = 1;
  large.patch = [](ByteWriter& w) { w.PatchU32(44 + 4 * 100, w.size()); };
  dec.reset();
  dec = OpenBytes(stream, NwaFile(large));
  EXPECT_EQ(dec, nullptr);
}

// The running values of one block, decoded code by code as the format
// defines it, straight from the block's bytes: the reference for the decoder,
// which works through the block in pieces.
std::vector<int32_t> ReferenceBlock(const std::vector<uint8_t>& block, int level, uint32_t channels, uint32_t bits,
                                    uint32_t samples) {
  size_t at = 0;
  auto byte = [&]() -> int { return at < block.size() ? block[at++] : -1; };
  std::vector<int32_t> value(channels);
  for (uint32_t c = 0; c < channels; ++c) {
    if (bits == 16) {
      const int low = byte();
      value[c] = static_cast<int16_t>(static_cast<uint16_t>(low + 256 * byte()));
    } else {
      value[c] = static_cast<int8_t>(static_cast<uint8_t>(byte()));
    }
  }
  int current = 0;
  int bitIndex = 8;
  auto bit = [&]() -> int {
    if (++bitIndex > 7) {
      bitIndex = 0;
      current = byte();
      if (current < 0) {
        current = 0xFF;
        return -1;
      }
    }
    return (current >> bitIndex) & 1;
  };
  auto read = [&](int width) -> int32_t {
    int32_t v = 0;
    for (int i = 0; i < width; ++i) {
      const int b = bit();
      if (b < 0) return -1;
      v |= b << i;
    }
    return v;
  };
  auto delta = [&](int32_t v, int width, int shift) {
    const uint32_t m = static_cast<uint32_t>(read(width)) << shift;
    return static_cast<int32_t>(bit() != 0 ? static_cast<uint32_t>(v) - m : static_cast<uint32_t>(v) + m);
  };
  std::vector<int32_t> out;
  for (uint32_t f = 0; f < samples / channels; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      const int code = read(3) & 7;
      if (code >= 1 && code <= 6) {
        value[c] = delta(value[c], 4 - level, code + level + 2);
      } else if (code == 7) {
        value[c] = bit() != 0 ? 0 : delta(value[c], 7 - level, level + 9);
      }
      out.push_back(value[c]);
    }
  }
  return out;
}

// Blocks of several pieces of the fixed area, their data cut short inside
// the last piece: every sample as the code-by-code definition gives it, also
// after seeks into the later pieces.
TEST(Nwa, BlocksLargerThanTheFixedAreaDecodeInPiecesAsOneBlock) {
  struct Case {
    uint32_t channels;
    uint32_t bits;
    int level;
  } cases[] = {{1, 16, 0}, {2, 16, 1}, {2, 8, 2}, {1, 8, 0}};
  for (const Case& c : cases) {
    const uint32_t frames = 3 * kNwaFixedBlockBytes / (c.channels * c.bits / 8) + 123;
    NwaEncoder encoder(c.level, c.channels, c.bits);
    Nwa nwa = encoder.Encode(Sine(frames, c.channels, c.bits == 16 ? 9000 : 90), frames * c.channels);
    nwa.blocks[0].resize(nwa.blocks[0].size() * 9 / 10);  // the end decodes as silence
    const std::vector<int32_t> reference =
        ReferenceBlock(nwa.blocks[0], c.level, c.channels, c.bits, frames * c.channels);
    auto sampleAt = [&](const std::vector<uint8_t>& out, size_t i) -> int32_t {
      return c.bits == 16 ? static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8) : out[i];
    };
    auto expected = [&](size_t i) -> int32_t {
      return c.bits == 16 ? static_cast<int16_t>(reference[i]) : static_cast<uint8_t>(reference[i] + 128);
    };
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, NwaFile(nwa));
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(dec->totalFrames, frames);
    std::vector<uint8_t> out(static_cast<size_t>(frames) * dec->blockAlign);
    ASSERT_EQ(RenderFrames(dec.get(), out.data(), frames + 10), frames);
    size_t mismatches = 0;
    for (size_t i = 0; i < reference.size(); ++i) mismatches += sampleAt(out, i) != expected(i);
    EXPECT_EQ(mismatches, 0u) << c.channels << " channels, " << c.bits << " bits";
    EXPECT_GT(std::count_if(reference.begin(), reference.end(), [](int32_t v) { return v != 0; }),
              static_cast<std::ptrdiff_t>(reference.size() / 2));
    EXPECT_EQ(reference.back(), 0);

    for (uint32_t target : {1u, frames / 2, frames - 1}) {
      SeekToFrame(dec.get(), target);
      const uint32_t n = RenderFrames(dec.get(), out.data(), 7);
      ASSERT_EQ(n, std::min(7u, frames - target));
      for (size_t i = 0; i < n * c.channels; ++i) {
        EXPECT_EQ(sampleAt(out, i), expected(target * c.channels + i)) << target;
      }
    }
  }
}

// The same codes in an 8-bit and a 16-bit file: each 8-bit sample is the
// low byte of the 16-bit one plus 128, the unsigned form of 8-bit PCM.
TEST(Nwa, EightBitOutputIsTheSixteenBitValueOffsetBy128) {
  Codes codes{1, {}};
  codes.Small(1, 3, 0).Small(6, 7, 1).Large(100, 0).Same().Zero().Small(2, 5, 1).Large(63, 1).Small(4, 1, 0);
  Nwa wide;
  wide.level = 1;
  wide.samplesPerBlock = wide.lastBlockSamples = 8;
  wide.blocks = {Block(16, {-3}, codes.bits.bytes())};
  Nwa narrow = wide;
  narrow.bits = 8;
  narrow.blocks = {Block(8, {-3}, codes.bits.bytes())};
  const std::vector<int16_t> sixteen = Decode16(wide);
  ASSERT_EQ(sixteen.size(), 8u);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, NwaFile(narrow));
  ASSERT_NE(dec, nullptr);
  uint8_t eight[8];
  ASSERT_EQ(RenderFrames(dec.get(), eight, 8), 8u);
  std::set<int> distinct;
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(eight[i], static_cast<uint8_t>((sixteen[i] & 0xFF) + 128)) << i;
    distinct.insert(eight[i]);
  }
  EXPECT_GE(distinct.size(), 4u);
  EXPECT_EQ(eight[4], 128);  // code 7 with flag 1: silence is 128
}

// Random codes, so every code and flag occurs at every bit offset: the codes
// decoded from the buffered input at once and those decoded bit by bit where
// a code crosses the end of the input buffer (or the data end) give every
// sample as the code-by-code definition does. Three blocks, the last cut short.
TEST(Nwa, RandomCodesMatchTheCodeByCodeDefinitionAcrossInputRefills) {
  struct Case {
    uint32_t channels;
    uint32_t bits;
    int level;
  } cases[] = {{1, 16, 0}, {2, 16, 1}, {2, 16, 2}, {2, 8, 0}, {1, 8, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits, level " +
                 std::to_string(c.level));
    Nwa nwa;
    nwa.channels = c.channels;
    nwa.bits = c.bits;
    nwa.level = c.level;
    nwa.samplesPerBlock = nwa.lastBlockSamples = 30001 * c.channels;
    uint32_t x = 12345u + static_cast<uint32_t>(c.level);
    for (int b = 0; b < 3; ++b) {
      // Room for the longest codes, but the last block ends at about half
      // its codes (a block's data run on into the next block's).
      std::vector<uint8_t> codes(b < 2 ? nwa.samplesPerBlock * 12 / 8 : nwa.samplesPerBlock * 3 / 8);
      for (uint8_t& byte : codes) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(x >> 24);
      }
      nwa.blocks.push_back(Block(c.bits, std::vector<int>(c.channels, 100 * b - 77), codes));
    }
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, NwaFile(nwa));
    ASSERT_NE(dec, nullptr);
    const uint32_t frames = 3 * nwa.samplesPerBlock / c.channels;
    std::vector<uint8_t> out(static_cast<size_t>(frames) * dec->blockAlign);
    ASSERT_EQ(RenderFrames(dec.get(), out.data(), frames), frames);
    size_t mismatches = 0;
    for (size_t b = 0; b < 3; ++b) {
      const std::vector<int32_t> reference = ReferenceBlock(nwa.blocks[b], c.level, c.channels, c.bits,
                                                            nwa.samplesPerBlock);
      for (size_t i = 0; i < reference.size(); ++i) {
        const size_t at = b * nwa.samplesPerBlock + i;
        const int32_t got = c.bits == 16 ? static_cast<int16_t>(out[2 * at] | out[2 * at + 1] << 8) : out[at];
        const int32_t want = c.bits == 16 ? static_cast<int16_t>(reference[i]) : static_cast<uint8_t>(reference[i] + 128);
        mismatches += got != want;
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

}  // namespace
