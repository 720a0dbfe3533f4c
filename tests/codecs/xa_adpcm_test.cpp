// XA ADPCM (Konami Gungage): PlayStation ADPCM frames in two-half blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "codec_test_support.h"

namespace {

constexpr uint32_t kBlock = 32768;
constexpr uint32_t kHalf = 16384;
constexpr uint32_t kFramesPerHalf = 1024;
constexpr uint32_t kBlockFrames = 28672;  // stereo sample frames of one block
constexpr int kK0[5] = {0, 60, 115, 98, 122};
constexpr int kK1[5] = {0, 0, -52, -55, -60};

// One channel's 16-byte frame: header, flag 2, then the codes (-8..7) low
// nibble first; missing codes are 0.
std::vector<uint8_t> Frame(uint8_t header, const std::vector<int>& codes = {}) {
  std::vector<uint8_t> frame(16, 0);
  frame[0] = header;
  frame[1] = 2;
  for (size_t i = 0; i < codes.size(); ++i) frame[2 + i / 2] |= static_cast<uint8_t>((codes[i] & 15) << (4 * (i & 1)));
  return frame;
}

// Blocks of 1024 left frames then 1024 right frames; the channels' frame
// runs are padded with silent frames to whole blocks.
std::vector<uint8_t> Blocks(std::vector<uint8_t> left, std::vector<uint8_t> right) {
  const std::vector<uint8_t> silent = Frame(0x00);
  const size_t frames = std::max({left.size() / 16, right.size() / 16, size_t{1}});
  const size_t padded = (frames + kFramesPerHalf - 1) / kFramesPerHalf * kFramesPerHalf;
  while (left.size() < padded * 16) left.insert(left.end(), silent.begin(), silent.end());
  while (right.size() < padded * 16) right.insert(right.end(), silent.begin(), silent.end());
  std::vector<uint8_t> out;
  for (size_t at = 0; at < left.size(); at += kHalf) {
    out.insert(out.end(), left.begin() + at, left.begin() + at + kHalf);
    out.insert(out.end(), right.begin() + at, right.begin() + at + kHalf);
  }
  return out;
}

// Random frames: each block starts with a filter-0 frame in both channels,
// so what a block decodes to does not depend on the blocks before it.
std::vector<uint8_t> RandomBlocks(size_t blocks, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(blocks * kBlock);
  for (size_t f = 0; f < out.size(); f += 16) {
    const bool first = f % kHalf == 0;
    out[f] = static_cast<uint8_t>((first ? 0 : random() % 5) << 4 | (4 + random() % 9));
    out[f + 1] = 2;
    for (int i = 2; i < 16; ++i) out[f + i] = static_cast<uint8_t>(random());
  }
  return out;
}

// The loop table's key, written out independently: rotate left by one bit
// within 16 bits, then xor the byte.
uint16_t Hash(const std::vector<uint8_t>& bytes) {
  uint32_t h = 0;
  for (size_t i = 0; i < kBlock; ++i) h = (((h << 1) | (h >> 15)) & 0xFFFF) ^ (i < bytes.size() ? bytes[i] : 0);
  return static_cast<uint16_t>(h);
}

// Byte i of the first block reaches the hash rotated left by (32767 - i) mod
// 16: two code bytes near the end of the first block (or of a shorter
// stream, hashed with zeros after it), at rotations 0 and 8, set any hash.
void SetFirstBlockHash(std::vector<uint8_t>& bytes, uint16_t hash) {
  const size_t length = std::min<size_t>(bytes.size(), kBlock);
  const size_t low = (length - 16) | 15;
  const uint16_t change = Hash(bytes) ^ hash;
  bytes[low] ^= static_cast<uint8_t>(change & 0xFF);
  bytes[low - 8] ^= static_cast<uint8_t>(change >> 8);
  ASSERT_EQ(Hash(bytes), hash);
}

std::vector<int16_t> Slice(const std::vector<int16_t>& pcm, size_t frame, size_t frames) {
  return std::vector<int16_t>(pcm.begin() + 2 * frame, pcm.begin() + 2 * (frame + frames));
}

std::vector<int16_t> Render(Decoder* dec, uint32_t frames) {
  std::vector<uint8_t> buf(4 * static_cast<size_t>(frames));
  const uint32_t n = RenderFrames(dec, buf.data(), frames);
  std::vector<int16_t> out(2 * n);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(buf[2 * i] | buf[2 * i + 1] << 8);
  return out;
}

// The first four frames decide; the fifth and later are not looked at.
TEST(XaAdpcm, DetectionLooksAtTheFirstFourFrameHeaders) {
  struct Case {
    const char* what;
    size_t frame;
    uint8_t header, flag;
    bool isXa;
  } cases[] = {
      {"shift 12, filter 4", 0, 0x4C, 2, true},
      {"shift 13", 0, 0x4D, 2, false},
      {"filter 5", 0, 0x50, 2, false},
      {"flag 3", 2, 0x00, 3, false},
      {"fourth frame checked", 3, 0x4D, 2, false},
      {"fifth frame not checked", 4, 0xFF, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(256, 0);
    for (size_t f = 0; f < bytes.size(); f += 16) bytes[f + 1] = 2;
    bytes[16 * c.frame] = c.header;
    bytes[16 * c.frame + 1] = c.flag;
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, bytes);
    ASSERT_NE(dec, nullptr) << c.what;
    EXPECT_EQ(dec->codec->id, c.isXa ? kCodecXaAdpcm : kCodecOkiAdpcm) << c.what;
  }
}

TEST(XaAdpcm, LoopBlockFromTheHashOfTheFirstBlock) {
  struct Case {
    const char* what;
    size_t bytes;
    uint16_t hash;
    int32_t loopBlock;
    uint32_t loopFrames;
  } cases[] = {
      {"known track, loop block 10 of 40", 40 * kBlock, 0x69B0, 10, 30 * kBlockFrames},
      {"last entry, loop block 42 of 50", 50 * kBlock, 0x0D1E, 42, 8 * kBlockFrames},
      {"unknown hash", 40 * kBlock, 0x1234, -1, 0},
      {"hash 0 is the end entry's and never matches", 40 * kBlock, 0x0000, -1, 0},
      {"loop block at the block count", 10 * kBlock, 0x69B0, -1, 0},
      {"loop block past the end", 5 * kBlock + 100, 0x69B0, -1, 0},
      {"shorter than a block", 1000, 0x69B0, -1, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = RandomBlocks((c.bytes + kBlock - 1) / kBlock, 1);
    bytes.resize(c.bytes);
    SetFirstBlockHash(bytes, c.hash);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, bytes);
    ASSERT_NE(dec, nullptr) << c.what;
    ASSERT_EQ(dec->codec->id, kCodecXaAdpcm) << c.what;
    EXPECT_EQ(dec->sampleRate, 44100u) << c.what;
    EXPECT_EQ(dec->channels, 2u) << c.what;
    EXPECT_EQ(dec->blockAlign, 4u) << c.what;
    EXPECT_EQ(dec->totalFrames, c.bytes / 16 * 14) << c.what;
    EXPECT_EQ(dec->work.xaAdpcm.blockCount, c.bytes / kBlock) << c.what;
    EXPECT_EQ(dec->work.xaAdpcm.loopBlock, c.loopBlock) << c.what;
    EXPECT_EQ(dec->loopFrames, c.loopFrames) << c.what;
  }
}

// With looping on, playing on past the end and seeking past it both land in
// the loop: logical block 45 of a 40-block track looping at 10 is block 15.
TEST(XaAdpcm, LoopsAndSeeksByLogicalAndPhysicalBlock) {
  std::vector<uint8_t> bytes = RandomBlocks(40, 2);
  SetFirstBlockHash(bytes, 0x69B0);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, bytes);
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(dec->loopFrames, 30 * kBlockFrames);
  const std::vector<int16_t> once = RenderAll16(dec.get(), 5000);
  ASSERT_EQ(once.size(), 2u * 40 * kBlockFrames);

  SeekToFrame(dec.get(), 0);
  SetLoopEnabled(dec.get(), 1);
  for (uint32_t block = 0; block < 46; ++block) {
    const std::vector<int16_t> got = Render(dec.get(), kBlockFrames);
    const uint32_t expected = block < 40 ? block : 10 + (block - 40) % 30;
    ASSERT_EQ(got, Slice(once, expected * kBlockFrames, kBlockFrames)) << block;
  }
  EXPECT_EQ(dec->currentFrame, 46 * kBlockFrames);

  struct Case {
    uint32_t target;
    uint32_t physicalBlock;
  } seeks[] = {{45 * kBlockFrames + 100, 15}, {5 * kBlockFrames + 28 * 3 + 5, 5}, {70 * kBlockFrames, 10}, {7, 0}};
  for (const Case& c : seeks) {
    stream->seeks.clear();
    SeekToFrame(dec.get(), c.target);
    EXPECT_EQ(dec->currentFrame, c.target);
    ASSERT_EQ(stream->seeks.size(), 1u);
    EXPECT_EQ(stream->seeks[0], c.physicalBlock * kBlock);
    const uint32_t inBlock = c.target % kBlockFrames;
    EXPECT_EQ(Render(dec.get(), 3000), Slice(once, c.physicalBlock * kBlockFrames + inBlock, 3000)) << c.target;
  }

  // Looping off: the same logical block is past the end.
  SetLoopEnabled(dec.get(), 0);
  SeekToFrame(dec.get(), 45 * kBlockFrames + 100);
  EXPECT_EQ(dec->currentFrame, dec->totalFrames);
  EXPECT_EQ(Render(dec.get(), 10).size(), 0u);
}

// The trailing partial block counts in the length but is never decoded: the
// data ends at the last whole block, or, with a loop block, the loop fills the
// rest of the length even with looping off.
TEST(XaAdpcm, TrailingPartialBlock) {
  struct Case {
    const char* what;
    uint16_t hash;
    size_t rendered;
  } cases[] = {
      {"no loop: ends at the last whole block", 0x1234, 3 * kBlockFrames},
      {"loop block 2: the loop fills the length", 0xAE20, 3 * kBlockFrames + 7000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = RandomBlocks(4, 3);
    bytes.resize(3 * kBlock + 8000);
    SetFirstBlockHash(bytes, c.hash);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, bytes);
    ASSERT_NE(dec, nullptr) << c.what;
    EXPECT_EQ(dec->totalFrames, 3 * kBlockFrames + 7000) << c.what;
    const std::vector<int16_t> pcm = RenderAll16(dec.get(), 4096);
    ASSERT_EQ(pcm.size(), 2 * c.rendered) << c.what;
    if (c.rendered > 3 * kBlockFrames) {
      EXPECT_EQ(Slice(pcm, 3 * kBlockFrames, 7000), Slice(pcm, 2 * kBlockFrames, 7000)) << c.what;
    }
  }
}

// Frames 4 and 5 of the left channel, after four plain ones: the first two
// samples of frame 5 follow from the last two of frame 4 (-3 and 6 at shift
// 0: -12288 and 24576).
TEST(XaAdpcm, FrameHeadersAndTheUnclampedHistory) {
  struct Case {
    const char* what;
    uint8_t header;
    std::vector<int> codes;
    int16_t first, second;
  } cases[] = {
      // -8192 + (98 * 24576 + 55 * 12288) / 64 = 40000, written as 32767; the
      // next sample predicts from 40000: -32768 + (98 * 40000 - 55 * 24576) / 64
      // = 7362 (from 32767 it would be -3714).
      {"filter 3 clamps the output, not the history", 0x30, {-2, -8}, 32767, 7362},
      {"filter 15 predicts as filter 0", 0xF0, {-2, -8}, -8192, -32768},
      {"filter 5 predicts as filter 0", 0x50, {3, 1}, 12288, 4096},
      {"shift 15 is applied after the first four frames", 0x0F, {7, -8}, 0, -1},
      {"shift 13", 0x0D, {-8, 4}, -4, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> left;
    for (int f = 0; f < 4; ++f) {
      const std::vector<uint8_t> plain = Frame(0x00, {1, 2});
      left.insert(left.end(), plain.begin(), plain.end());
    }
    std::vector<int> lead(28, 0);
    lead[26] = -3;
    lead[27] = 6;
    for (const auto& frame : {Frame(0x00, lead), Frame(c.header, c.codes)}) left.insert(left.end(), frame.begin(), frame.end());
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, Blocks(left, {}));
    ASSERT_NE(dec, nullptr) << c.what;
    const std::vector<int16_t> pcm = RenderAll16(dec.get());
    ASSERT_EQ(pcm.size(), 2u * kBlockFrames) << c.what;
    EXPECT_EQ(pcm[2 * (4 * 28 + 27)], 24576) << c.what;
    EXPECT_EQ(pcm[2 * (5 * 28)], c.first) << c.what;
    EXPECT_EQ(pcm[2 * (5 * 28 + 1)], c.second) << c.what;
    EXPECT_EQ(pcm[2 * (5 * 28) + 1], 0) << c.what;  // the right channel is silent
  }
}

// Whole frames are decoded in a run with the state in locals, single sample
// frames one at a time: any split of the output gives the same samples.
TEST(XaAdpcm, AnyChunkingDecodesTheSame) {
  const std::vector<uint8_t> bytes = RandomBlocks(2, 4);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, bytes);
  ASSERT_NE(dec, nullptr);
  const std::vector<int16_t> whole = RenderAll16(dec.get(), 2 * kBlockFrames);
  ASSERT_EQ(whole.size(), 4u * kBlockFrames);
  for (uint32_t chunk : {1u, 27u, 28u, 29u, 1000u, 28671u}) {
    std::unique_ptr<MemoryStream> again;
    DecoderPtr other = OpenBytes(again, bytes);
    EXPECT_EQ(RenderAll16(other.get(), chunk), whole) << chunk;
  }
}

// A render that ends inside a frame pair hands out the rest of that pair
// next time, from the pair decoded whole; the history stays as the sample
// step leaves it, which a seek from there keeps: the same as arriving there
// by a seek, sample by sample.
TEST(XaAdpcm, HistoryInsideAFrameIsKeptForASeek) {
  const std::vector<uint8_t> bytes = RandomBlocks(2, 4);
  for (uint32_t into : {1u, 2u, 13u, 27u, 28u + 5}) {
    std::unique_ptr<MemoryStream> renderedStream, seekedStream;
    DecoderPtr rendered = OpenBytes(renderedStream, bytes);
    DecoderPtr seeked = OpenBytes(seekedStream, bytes);
    ASSERT_NE(rendered, nullptr);
    std::vector<uint8_t> scratch(4 * into);
    ASSERT_EQ(RenderFrames(rendered.get(), scratch.data(), into), into);
    SeekToFrame(seeked.get(), into);
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(rendered->predictor[c], seeked->predictor[c]) << into;
    SeekToFrame(rendered.get(), 2 * kBlockFrames + 77);
    SeekToFrame(seeked.get(), 2 * kBlockFrames + 77);
    EXPECT_EQ(RenderAll16(rendered.get(), 1000), RenderAll16(seeked.get(), 1000)) << into;
  }
}

// Played again from the start (a seek to 0 or into the first block), the
// sound begins as a fresh open does, whatever the last play left in the
// prediction history; the first frame predicts from that history.
TEST(XaAdpcm, ASeekIntoTheFirstBlockSoundsAsAFreshOpen) {
  std::vector<uint8_t> bytes = RandomBlocks(3, 5);
  bytes[0] = 0x48;               // left: filter 4, shift 8
  bytes[kHalf] = 0x34;           // right: filter 3, shift 4
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, bytes);
  ASSERT_NE(dec, nullptr);
  const std::vector<int16_t> fresh = Render(dec.get(), 2000);
  for (uint32_t target : {0u, 600u}) {
    Render(dec.get(), 2 * kBlockFrames);  // the history is now that of the third block
    ASSERT_NE(dec->predictor[0], 0);
    SeekToFrame(dec.get(), target);
    EXPECT_EQ(Render(dec.get(), 1000), Slice(fresh, target, 1000)) << target;
  }
}

TEST(XaAdpcm, SampleDecodesToItsTone) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/samples/tone.8", std::ios::binary);
  ASSERT_TRUE(in);
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->codec->id, kCodecXaAdpcm);
  EXPECT_EQ(dec->totalFrames, kBlockFrames);
  const std::vector<int16_t> pcm = RenderAll16(dec.get());
  ASSERT_EQ(pcm.size(), 2u * kBlockFrames);
  double squaredError = 0;
  for (uint32_t f = 0; f < kBlockFrames; ++f) {
    for (uint32_t ch = 0; ch < 2; ++ch) {
      const double tone = 12000 * std::sin(2 * 3.14159265358979 * 440 * (ch ? 1.5 : 1.0) * f / 44100);
      squaredError += (pcm[2 * f + ch] - tone) * (pcm[2 * f + ch] - tone);
    }
  }
  EXPECT_LT(std::sqrt(squaredError / (2.0 * kBlockFrames)), 100);
}

// A small PlayStation ADPCM encoder: for every frame the filter and shift
// whose decoding lands nearest to the signal, each code rounded to the
// nearest. It decodes as this codec does (history unclamped, prediction
// shifted right by 6) and never picks a frame whose output would clamp.
struct PsxEncoder {
  bool nonNegativePredictions = false;  // refuse frames whose prediction sum goes below 0
  // The filter that frame n must use (filter 0 where it cannot), or -1 for the best.
  std::function<int(size_t)> filterOf = [](size_t) { return -1; };
  int filtersUsed = 0;  // bit mask of the filters chosen

  std::vector<uint8_t> Encode(const std::vector<int>& signal) {
    std::vector<uint8_t> out;
    Choice last;
    for (size_t first = 0; first < signal.size(); first += 28) {
      Choice best;
      const int forced = filterOf(first / 28);
      for (int filter = 0; filter < 5; ++filter) {
        if (forced < 0 || filter == forced) Search(signal, first, filter, last, best);
      }
      if (best.error < 0) Search(signal, first, 0, last, best);  // filter 0 is always usable
      filtersUsed |= 1 << best.filter;
      const std::vector<uint8_t> frame = Frame(static_cast<uint8_t>(best.filter << 4 | best.shift), best.codes);
      out.insert(out.end(), frame.begin(), frame.end());
      last = best;
    }
    return out;
  }

 private:
  struct Choice {
    long long error = -1;  // squared; -1 for none yet
    int filter = 0, shift = 0, s1 = 0, s2 = 0;
    std::vector<int> codes;
  };

  // Tries every shift of one filter for the frame at `first`, after `last`.
  void Search(const std::vector<int>& signal, size_t first, int filter, const Choice& last, Choice& best) const {
    for (int shift = 0; shift <= 12; ++shift) {
      Choice c;
      c.error = 0;
      c.filter = filter;
      c.shift = shift;
      c.s1 = last.s1;
      c.s2 = last.s2;
      bool usable = true;
      for (size_t i = first; i < first + 28 && usable; ++i) {
        const int sum = kK0[filter] * c.s1 + kK1[filter] * c.s2;
        const int predicted = sum >> 6;
        const int target = i < signal.size() ? signal[i] : 0;
        const double step = 1 << (12 - shift);
        const int code = std::max(-8, std::min(7, static_cast<int>(std::lround((target - predicted) / step))));
        const int value = ((code * 4096) >> shift) + predicted;
        usable = !(nonNegativePredictions && sum < 0) && value >= -32768 && value <= 32767;
        c.error += static_cast<long long>(value - target) * (value - target);
        c.codes.push_back(code);
        c.s2 = c.s1;
        c.s1 = value;
      }
      if (usable && (best.error < 0 || c.error < best.error)) best = c;
    }
  }
};

// ffmpeg's adpcm_psx decoder reads the same frames from a GENH file whose
// interleave is the half-block: 16384 bytes of the left channel, then 16384
// of the right. It keeps the history unclamped too; the one difference is
// that it divides the prediction by 64, towards zero, where this codec
// shifts it right by 6. The two agree wherever the prediction is not
// negative, and differ by one where a negative prediction is not a multiple
// of 64 (after which their histories part until a filter-0 frame).
class XaAdpcmOracle : public FfmpegOracle {
 protected:
  // Our decoding and ffmpeg's of the same blocks, both interleaved.
  void DecodeBoth(const std::vector<uint8_t>& blocks, std::vector<int16_t>& ours, std::vector<int16_t>& theirs) {
    ByteWriter genh;
    genh.U8('G').U8('E').U8('N').U8('H');
    genh.U32(2).U32(kHalf).U32(44100);  // channels, interleave, rate
    genh.U32(0).U32(static_cast<uint32_t>(blocks.size() / 32 * 28));  // loop start, sample count
    genh.U32(0);                                                         // coding: PlayStation ADPCM
    genh.U32(64).U32(64);                                                // start offset, header size
    genh.Zeros(64 - genh.size());
    genh.Bytes(blocks);
    WriteFile(dir_ + "/xa.genh", genh.bytes());
    ASSERT_EQ(Ffmpeg("-f genh -i " + dir_ + "/xa.genh -f s16le -c:a pcm_s16le " + dir_ + "/out.raw"), 0);
    theirs = ReadS16(dir_ + "/out.raw");

    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, blocks);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(dec->codec->id, kCodecXaAdpcm);
    ours = RenderAll16(dec.get());
    ASSERT_EQ(ours.size(), blocks.size() / 32 * 28 * 2);
    ASSERT_EQ(theirs.size(), ours.size());
  }

  static std::vector<int> Signal(size_t samples, double frequency, double offset, double amplitude, int noise,
                                 uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<int> out(samples);
    for (size_t n = 0; n < samples; ++n) {
      out[n] = static_cast<int>(offset + amplitude * std::sin(2 * 3.14159265358979 * frequency * n / 44100));
      if (noise != 0) out[n] += static_cast<int>(random() % (2 * noise + 1)) - noise;
    }
    return out;
  }
};

TEST_F(XaAdpcmOracle, AgreesSampleForSampleWherePredictionsAreNeverNegative) {
  const size_t samples = 2 * kBlockFrames;
  PsxEncoder encoder;
  encoder.nonNegativePredictions = true;
  encoder.filterOf = [](size_t frame) { return static_cast<int>(frame % 5); };
  const std::vector<uint8_t> left = encoder.Encode(Signal(samples, 300, 9000, 7000, 300, 1));
  const std::vector<uint8_t> right = encoder.Encode(Signal(samples, 1234, 12000, 9000, 50, 2));
  ASSERT_EQ(encoder.filtersUsed, 0x1F);  // every filter, so every row of the table is compared
  std::vector<int16_t> ours;
  std::vector<int16_t> theirs;
  DecodeBoth(Blocks(left, right), ours, theirs);
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "sample " << i;
}

// Noise over a tone gives frames of every filter and shift, with negative
// predictions everywhere. Each of our samples must be the residual that
// ffmpeg decoded (its sample minus its own prediction divided towards zero)
// plus our prediction shifted right: the same codes, shifts and filters, only
// the rounding of the prediction differs.
TEST_F(XaAdpcmOracle, RandomFramesDifferOnlyWhereANegativePredictionRounds) {
  const size_t samples = 2 * kBlockFrames;
  PsxEncoder encoder;
  encoder.filterOf = [](size_t frame) { return frame % 4 == 0 ? 0 : -1; };
  const std::vector<uint8_t> channels[2] = {encoder.Encode(Signal(samples, 440, 0, 8000, 6000, 3)),
                                            encoder.Encode(Signal(samples, 97, 0, 12000, 9000, 4))};
  ASSERT_EQ(encoder.filtersUsed, 0x1F);
  std::vector<int16_t> ours;
  std::vector<int16_t> theirs;
  DecodeBoth(Blocks(channels[0], channels[1]), ours, theirs);

  size_t roundedApart = 0;
  size_t differing = 0;
  for (size_t c = 0; c < 2; ++c) {
    for (size_t n = 0; n < samples; ++n) {
      const int filter = channels[c][n / 28 * 16] >> 4;
      auto at = [&](const std::vector<int16_t>& pcm, size_t back) { return n >= back ? pcm[2 * (n - back) + c] : 0; };
      const int theirSum = kK0[filter] * at(theirs, 1) + kK1[filter] * at(theirs, 2);
      const int ourSum = kK0[filter] * at(ours, 1) + kK1[filter] * at(ours, 2);
      const int residual = theirs[2 * n + c] - theirSum / 64;
      ASSERT_EQ(ours[2 * n + c], residual + (ourSum >> 6)) << "channel " << c << " sample " << n;
      if (ours[2 * n + c] != theirs[2 * n + c]) {
        ++differing;
        // Where the histories still agree, a difference is the rounding itself.
        if (at(ours, 1) == at(theirs, 1) && at(ours, 2) == at(theirs, 2)) {
          EXPECT_TRUE(ourSum < 0 && ourSum % 64 != 0);
          EXPECT_EQ(ours[2 * n + c], theirs[2 * n + c] - 1);
          ++roundedApart;
        }
      }
    }
  }
  EXPECT_GT(roundedApart, 0u);
  EXPECT_GT(differing, roundedApart);
}

}  // namespace
