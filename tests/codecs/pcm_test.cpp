// Raw-PCM with and without its loop, and mu-law.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/codec.h"
#include "tests/support/memory_stream.h"

namespace {

// A "wdt1" sound, mono 16-bit, whose sample n holds n: intro frames, then loop frames.
std::vector<uint8_t> CountingWdt1(uint32_t introFrames, uint32_t loopFrames, uint32_t trailing = 0) {
  // The header takes 28 bytes and gives both lengths in bytes, hence the frame counts times 2. The
  // trailing frames are written after the loop but counted in neither length.
  std::vector<uint8_t> b(28, 0);
  PutBytes(b, 0, "wdt1");
  PutLE32(b, 4, introFrames * 2);
  PutLE32(b, 8, loopFrames * 2);
  PutLE16(b, 14, 1);
  PutLE32(b, 16, 22050);
  PutLE16(b, 24, 2);
  PutLE16(b, 26, 16);
  const uint32_t frames = introFrames + loopFrames + trailing;
  for (uint32_t i = 0; i < frames; ++i) PutLE16(b, 28 + 2 * i, i);
  return b;
}

// Read unsigned, so the value compares directly with the frame number stored there.
uint32_t SampleAt(const std::vector<uint8_t>& out, uint32_t frame) { return ReadLE16(out.data() + 2 * frame); }

// Owns the stream and the decoder opened on it. The member order matters: the stream is built
// first, and it outlives the CloseDecoder call in the destructor body.
struct Opened {
  MemoryStream stream;
  Decoder* dec;
  explicit Opened(std::vector<uint8_t> bytes) : stream(std::move(bytes)), dec(OpenDecoder(stream.stream())) {}
  ~Opened() { CloseDecoder(dec); }
};

TEST(RawPcm, RendersAcrossTheLoopEnd) {
  Opened s(CountingWdt1(600, 400));
  ASSERT_NE(s.dec, nullptr);
  SetLoopEnabled(s.dec, 1);
  // From 500, the first 500 frames reach the loop end at 1000 and the other 200 come from 600 to
  // 799. The stream position therefore ends at 800, while the current frame keeps counting through
  // the wrap: 500 + 700 = 1200.
  SeekToFrame(s.dec, 500);
  std::vector<uint8_t> out(2 * 700);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 700), 700u);
  EXPECT_EQ(SampleAt(out, 0), 500u);
  EXPECT_EQ(SampleAt(out, 499), 999u);
  EXPECT_EQ(SampleAt(out, 500), 600u);  // back at the loop start
  EXPECT_EQ(SampleAt(out, 699), 799u);
  EXPECT_EQ(s.dec->streamFrame, 800u);
  EXPECT_EQ(GetCurrentFrame(s.dec), 1200u);

  // It never returns a short count while looping.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(RenderFrames(s.dec, out.data(), 700), 700u);
  EXPECT_GT(GetCurrentFrame(s.dec), GetTotalFrames(s.dec));
}

TEST(RawPcm, WithoutLoopingItEndsAtTheLastFrame) {
  // The 50 trailing frames are real data in the file, so a decoder that ran to the end of the file
  // would return 550 here instead of 500.
  Opened s(CountingWdt1(600, 400, 50));
  ASSERT_NE(s.dec, nullptr);
  SeekToFrame(s.dec, 500);
  std::vector<uint8_t> out(2 * 700);
  EXPECT_EQ(RenderFrames(s.dec, out.data(), 700), 500u);
  EXPECT_EQ(RenderFrames(s.dec, out.data(), 700), 0u);
}

TEST(RawPcm, ARequestEndingAtTheLoopEndWraps) {
  Opened s(CountingWdt1(600, 400));
  ASSERT_NE(s.dec, nullptr);
  SetLoopEnabled(s.dec, 1);
  std::vector<uint8_t> out(2 * 1000);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 1000), 1000u);
  // The wrap happens at the end of the request that reaches frame 1000, not at the start of the
  // next one.
  EXPECT_EQ(s.dec->streamFrame, 600u);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 1), 1u);
  EXPECT_EQ(SampleAt(out, 0), 600u);
}

TEST(RawPcm, SeekPastTheEndLandsInsideTheLoop) {
  Opened s(CountingWdt1(60, 40));
  ASSERT_NE(s.dec, nullptr);
  SetLoopEnabled(s.dec, 1);
  SeekToFrame(s.dec, 190);
  // The current frame stays as requested; only the stream position is folded into the loop.
  EXPECT_EQ(GetCurrentFrame(s.dec), 190u);
  EXPECT_EQ(s.dec->streamFrame, 70u);  // 60 + (90 mod 40)
  std::vector<uint8_t> out(2);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 1), 1u);
  EXPECT_EQ(SampleAt(out, 0), 70u);
}

// Reached with looping off, a position past the end must not read a
// negative stretch once looping is turned on: playback resumes at the loop start.
TEST(RawPcm, LoopingFromBeyondTheEndRestartsAtTheLoop) {
  Opened s(CountingWdt1(60, 40, 30));
  ASSERT_NE(s.dec, nullptr);
  // The seek has to come before looping is enabled, otherwise the target would be folded into the
  // loop as in the test above. The 30 trailing frames put real data at frame 120, so playing on
  // from there would show as sample 120 rather than 60.
  SeekToFrame(s.dec, 120);
  SetLoopEnabled(s.dec, 1);
  std::vector<uint8_t> out(2 * 10);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 10), 10u);
  EXPECT_EQ(SampleAt(out, 0), 60u);
}

TEST(RawPcm, ATruncatedLoopReturnsWhatWasReadAndRestartsAtTheLoop) {
  std::vector<uint8_t> b = CountingWdt1(60, 40);
  b.resize(b.size() - 2 * 10);  // the last 10 frames are missing
  Opened s(b);
  ASSERT_NE(s.dec, nullptr);
  SetLoopEnabled(s.dec, 1);
  std::vector<uint8_t> out(2 * 200);
  // Of the 100 frames the header promises, 90 are present. The render stops short there instead of
  // filling the rest of the request from the loop, and the next call starts at frame 60.
  EXPECT_EQ(RenderFrames(s.dec, out.data(), 200), 90u);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 1), 1u);
  EXPECT_EQ(SampleAt(out, 0), 60u);
}

// Builds a 24-byte header followed by the mu-law bytes, padded with 0xFF to at least 64 bytes. The
// length at offset 20 covers the data alone, so the padding is not part of the sound.
std::vector<uint8_t> MpfUlaw(uint32_t channels, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b(std::max<size_t>(24 + data.size(), 64), 0xFF);
  std::fill(b.begin(), b.begin() + 24, 0);
  PutBytes(b, 0, "MPF ");
  PutLE16(b, 4, 2);
  PutLE16(b, 6, channels);
  PutLE32(b, 8, 8000);
  PutLE32(b, 20, static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), b.begin() + 24);
  return b;
}

TEST(UlawPcm, FixedValues) {
  Opened s(MpfUlaw(1, {0x00, 0x7F, 0x80, 0xFF}));
  ASSERT_NE(s.dec, nullptr);
  std::vector<uint8_t> out(2 * 4);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 4), 4u);
  // The stored bits are inverted and the top one is the sign. 0x80 becomes 0x7F, exponent 7 and
  // mantissa 15: ((15 * 8 + 132) << 7) - 132 = 32124. 0x7F and 0xFF are the two zeros.
  const int16_t expected[] = {-32124, 0, 32124, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<int16_t>(ReadLE16(out.data() + 2 * i)), expected[i]);
}

TEST(UlawPcm, AStereoStreamDeliversALoneLastSampleWithoutCountingIt) {
  std::vector<uint8_t> b = MpfUlaw(2, {0x80, 0x80, 0x00});
  b.resize(24 + 3);  // cut right after the data
  b.resize(64, 0);
  Opened s(b);
  ASSERT_NE(s.dec, nullptr);
  // The stream is cut to 27 bytes only after opening, so the decode call itself meets the short
  // read: one whole stereo frame and one byte over.
  s.stream.data.resize(24 + 3);
  std::vector<uint8_t> out(4 * 8, 0xAA);
  // The codec is called directly to see its own count. The 0xAA fill shows that the lone sample
  // was really written into the left half of the second frame, although only one frame is
  // reported.
  EXPECT_EQ(s.dec->codec->decode(s.dec, out.data(), 8), 1u);
  EXPECT_EQ(static_cast<int16_t>(ReadLE16(out.data() + 4)), -32124);  // the lone sample
}

// mu-law is standard: ffmpeg's decoder is the oracle for every byte value.
TEST(UlawPcm, MatchesFfmpegForEveryByte) {
  if (system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  std::vector<uint8_t> data(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i);
  const std::string raw = testing::TempDir() + "qv_ulaw.raw";
  const std::string pcm = testing::TempDir() + "qv_ulaw.s16";
  // The temporary ofstream closes at the end of this statement, so the file is complete before
  // ffmpeg reads it.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 256);
  const std::string command = "ffmpeg -v error -y -f mulaw -ar 8000 -ac 1 -i " + raw + " -f s16le " + pcm;
  ASSERT_EQ(system(command.c_str()), 0);
  std::ifstream in(pcm, std::ios::binary);
  const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(expected.size(), 512u);

  Opened s(MpfUlaw(1, data));
  ASSERT_NE(s.dec, nullptr);
  std::vector<uint8_t> out(512);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 256), 256u);
  EXPECT_EQ(out, expected);
  remove(raw.c_str());
  remove(pcm.c_str());
}

TEST(UlawPcm, SeekPlacesTheStreamByStoredBytes) {
  std::vector<uint8_t> data(100);
  for (int i = 0; i < 100; ++i) data[i] = static_cast<uint8_t>(i);
  Opened s(MpfUlaw(2, data));
  ASSERT_NE(s.dec, nullptr);
  // A stereo frame is 2 stored bytes but 4 output bytes. Frame 10 therefore starts at data byte
  // 20, not 40, and since byte i holds i, the expected samples are table entries 20 and 21.
  SeekToFrame(s.dec, 10);
  std::vector<uint8_t> out(4);
  ASSERT_EQ(RenderFrames(s.dec, out.data(), 1), 1u);
  EXPECT_EQ(static_cast<int16_t>(ReadLE16(out.data())), s.dec->work.ulaw.table[20]);
  EXPECT_EQ(static_cast<int16_t>(ReadLE16(out.data() + 2)), s.dec->work.ulaw.table[21]);
}

}  // namespace
