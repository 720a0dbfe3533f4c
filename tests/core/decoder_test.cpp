// The decoder handle: open and its failures, base names, the buffered reader,
// the render clamp and the millisecond conversions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/codec.h"
#include "tests/support/memory_stream.h"

namespace {

TEST(OpenDecoder, NeedsSixtyFourHeaderBytes) {
  MemoryStream shortStream(std::vector<uint8_t>(63, 0));
  EXPECT_EQ(OpenDecoder(shortStream.stream()), nullptr);
  EXPECT_EQ(shortStream.refs, 1);

  MemoryStream zeros(std::vector<uint8_t>(64, 0));
  Decoder* dec = OpenDecoder(zeros.stream());
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(GetCodecId(dec), kCodecOkiAdpcm);
  EXPECT_EQ(GetTotalFrames(dec), 128u);
  EXPECT_EQ(dec->pcmBytes, 256u);
  EXPECT_EQ(zeros.refs, 2);  // the decoder holds its own reference
  CloseDecoder(dec);
  EXPECT_EQ(zeros.refs, 1);
  CloseDecoder(nullptr);
}

TEST(OpenDecoder, FailureGivesBackTheReference) {
  // An XPCM header with a format tag other than 1 is rejected after AddRef.
  std::vector<uint8_t> b(64, 0);
  PutBytes(b, 0, "XPCM");
  PutLE16(b, 12, 2);
  MemoryStream rejected(b);
  EXPECT_EQ(OpenDecoder(rejected.stream()), nullptr);
  EXPECT_EQ(rejected.refs, 1);

  // A stored blockAlign of 0 would leave the frame count without a divisor.
  std::vector<uint8_t> wave = MakeWave(10);
  PutLE16(wave, 32, 0);
  MemoryStream noAlign(wave);
  EXPECT_EQ(OpenDecoder(noAlign.stream()), nullptr);
  EXPECT_EQ(noAlign.refs, 1);
}

TEST(OpenDecoder, BaseNameStartsAfterTheLastSeparator) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"C:\\music/voice:01.pcm", "01.pcm"},
      {"plain.pcm", "plain.pcm"},
      {"dir/", ""},
      {"/sound/\xE5\xA3\xB0.wav", "\xE5\xA3\xB0.wav"},  // UTF-8 name kept whole
      {"a/\xE3\x81\x9C\xE3\x81\x9C", "\xE3\x81\x9C\xE3\x81\x9C"},
      // The 255-byte cut keeps whole characters: a character that does not fit is left out.
      {"d/" + std::string(252, 'x') + "\xE5\xA3\xB0", std::string(252, 'x') + "\xE5\xA3\xB0"},
      {"d/" + std::string(253, 'x') + "\xE5\xA3\xB0", std::string(253, 'x')},
      {"d/" + std::string(254, 'x') + "\xE5\xA3\xB0", std::string(254, 'x')},
  };
  for (const auto& c : cases) {
    MemoryStream s(MakeWave(20), c.name);
    Decoder* dec = OpenDecoder(s.stream());
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(std::string(GetBaseName(dec)), c.expected) << c.name;
    CloseDecoder(dec);
  }

  MemoryStream unnamed(MakeWave(20));
  unnamed.hasName = false;
  Decoder* dec = OpenDecoder(unnamed.stream());
  ASSERT_NE(dec, nullptr);
  EXPECT_STREQ(GetBaseName(dec), "");
  CloseDecoder(dec);

  MemoryStream longName(MakeWave(20), "dir\\" + std::string(300, 'x'));
  dec = OpenDecoder(longName.stream());
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(std::string(GetBaseName(dec)), std::string(255, 'x'));
  CloseDecoder(dec);
}

TEST(RenderFrames, NeverRendersMoreThanTheHeaderStates) {
  MemoryStream s(MakeWave(1000, 22050, 600));  // the stream holds 300 frames more
  Decoder* dec = OpenDecoder(s.stream());
  ASSERT_NE(dec, nullptr);
  std::vector<uint8_t> out(2 * 4096);
  uint32_t total = 0;
  uint32_t n;
  while ((n = RenderFrames(dec, out.data(), 300)) != 0) total += n;
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(RenderFrames(dec, out.data(), 300), 0u);
  EXPECT_EQ(GetCurrentFrame(dec), 1000u);
  CloseDecoder(dec);
}

TEST(Conversions, MillisecondsAndBitRate) {
  MemoryStream s(MakeWave(22051));
  Decoder* dec = OpenDecoder(s.stream());
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(GetLengthMs(dec), 1000);
  EXPECT_EQ(GetBitRate(dec), 352816);  // 44102 bytes x 8000 / 1000 ms
  SeekToMs(dec, 1000);
  EXPECT_EQ(GetCurrentFrame(dec), 22050u);
  CloseDecoder(dec);

  // A sample rate of 0 gives a length of -1 and a bit rate from it.
  std::vector<uint8_t> zeroRate = MakeWave(100, 0);
  MemoryStream z(zeroRate);
  dec = OpenDecoder(z.stream());
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(GetLengthMs(dec), -1);
  EXPECT_EQ(GetBitRate(dec), -200 * 8000);
  CloseDecoder(dec);
}

TEST(GetCodecName, NamesEveryCodec) {
  EXPECT_STREQ(GetCodecName(kCodecRawPcm), "Raw-PCM");
  EXPECT_STREQ(GetCodecName(kCodecOkiAdpcm), "OKI-ADPCM");
  EXPECT_STREQ(GetCodecName(kCodecMsAdpcm), "MS-ADPCM");
  EXPECT_STREQ(GetCodecName(kCodecNwaDpcm), "NWA-DPCM");
  EXPECT_EQ(GetCodecName(static_cast<CodecId>(13)), nullptr);
  // Every number below kCodecCount has a record of its own.
  std::set<std::string> names;
  for (int id = 0; id < kCodecCount; ++id) {
    const char* name = GetCodecName(static_cast<CodecId>(id));
    ASSERT_NE(name, nullptr) << id;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kCodecCount));
}

TEST(ReadInputByte, AShortRefillEndsTheDataWithoutAnotherRead) {
  MemoryStream s(std::vector<uint8_t>(100, 0x5A));
  Decoder* dec = OpenDecoder(s.stream());  // 100 bytes of OKI ADPCM
  ASSERT_NE(dec, nullptr);
  dec->inPos = 0;
  s.pos = 0;
  RefillInput(dec);
  EXPECT_EQ(dec->inFill, 100u);
  const int readsAfterRefill = s.reads;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ReadInputByte(dec), 0x5A);
  EXPECT_EQ(ReadInputByte(dec), -1);
  EXPECT_EQ(ReadInputByte(dec), -1);
  EXPECT_EQ(s.reads, readsAfterRefill);
  CloseDecoder(dec);
}

TEST(ReadInputByte, RefillsAFullBufferAcrossItsEnd) {
  std::vector<uint8_t> bytes(kInputBufferSize + 10);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  MemoryStream s(bytes);
  Decoder* dec = OpenDecoder(s.stream());
  ASSERT_NE(dec, nullptr);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(ReadInputByte(dec), bytes[i]) << i;
  EXPECT_EQ(ReadInputByte(dec), -1);
  CloseDecoder(dec);
}

}  // namespace
