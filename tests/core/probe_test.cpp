// The probe: each container's fields, the order of the checks and the
// headers that are recognised but refused.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/codec.h"
#include "tests/support/memory_stream.h"

namespace {

// Lies outside the CodecId values, which count up from 0, so one int column can hold either a
// codec or a refused open.
constexpr int kRejected = -1;

// One row of the table: a stream to build and what the opened decoder must report for it. The
// builder is a function, so the bytes are made when the test runs and not while the static table
// is set up. The number columns are filled by position, so their order here must match the rows of
// kCases.
struct ProbeCase {
  const char* what;
  std::function<std::vector<uint8_t>()> build;
  int codec;  // a CodecId, or kRejected
  uint32_t sampleRate, channels, bits, blockAlign, dataOffset, totalFrames, loopFrames;
};

std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// Stereo 16-bit header in which the place of the "data" id is independent of the stated fmt size.
// The two agree when dataAt is 20 + fmtSize, as in 16 and 36 or 18 and 38. With 16 and 40 a chunk
// walk reaches offset 36, finds a zero id and reads the letters "data" as the chunk size, far more
// than the 200 bytes present. The 100 data bytes at 4 per frame give the 25 frames expected.
std::vector<uint8_t> Riff(uint32_t fmtSize, uint32_t dataAt) {
  std::vector<uint8_t> b = Zeros(200);
  PutBytes(b, 0, "RIFF");
  PutBytes(b, 8, "WAVEfmt ");
  PutLE32(b, 16, fmtSize);
  PutLE16(b, 20, 1);
  PutLE16(b, 22, 2);
  PutLE32(b, 24, 44100);
  PutLE16(b, 32, 4);
  PutLE16(b, 34, 16);
  PutBytes(b, dataAt, "data");
  PutLE32(b, dataAt + 4, 100);
  return b;
}

// The stated size of 400 bytes gives 100 frames at a block align of 4, although the stream is just
// 128 bytes long: the open takes the count from the header. The block align stays 4 whatever
// `bits` is.
std::vector<uint8_t> Xpcm(uint32_t tag, uint8_t type, uint32_t bits) {
  std::vector<uint8_t> b = Zeros(128);
  PutBytes(b, 0, "XPCM");
  PutLE32(b, 4, 400);
  b[8] = type;
  PutLE16(b, 12, tag);
  PutLE16(b, 14, 2);
  PutLE32(b, 16, 22050);
  PutLE16(b, 24, 4);
  PutLE16(b, 26, bits);
  return b;
}

// Overwrites the channel count at offset 14, where Xpcm() puts it. Px(), for instance, keeps it at
// 34, so this can't be used on every builder's output. The block align is left as it was.
std::vector<uint8_t> WithChannels(std::vector<uint8_t> b, uint32_t channels) {
  PutLE16(b, 14, channels);
  return b;
}

// Both versions share every other byte, so the version alone turns the same 100 PCM bytes into 100
// frames of 8-bit sound or 50 frames of 16-bit sound.
std::vector<uint8_t> Mpf(uint32_t version) {
  std::vector<uint8_t> b = Zeros(128);
  PutBytes(b, 0, "MPF ");
  PutLE16(b, 4, version);
  PutLE16(b, 6, 1);
  PutLE32(b, 8, 11025);
  PutLE16(b, 16, 1);  // 8-bit linear
  PutLE16(b, 18, 8);
  PutLE32(b, 20, 50);  // pcmBytes = 100
  return b;
}

// The sizes at 4 and 8 are the intro and the loop in bytes: (400 + 800) / 4 gives 300 frames in
// total, and 800 / 4 gives 200 loop frames. DropsALoopLongerThanTheSound overwrites these two
// fields.
std::vector<uint8_t> Wdt1() {
  std::vector<uint8_t> b = Zeros(28 + 1200);
  PutBytes(b, 0, "wdt1");
  PutLE32(b, 4, 400);
  PutLE32(b, 8, 800);
  PutLE16(b, 14, 2);
  PutLE32(b, 16, 32000);
  PutLE16(b, 24, 4);
  PutLE16(b, 26, 16);
  return b;
}

// Has a single size field and no loop, so the later fields sit 4 bytes earlier than in wdt1.
// Header and data together come to exactly 64 bytes, the least that opens.
std::vector<uint8_t> Wdt0() {
  std::vector<uint8_t> b = Zeros(24 + 40);
  PutBytes(b, 0, "wdt0");
  PutLE32(b, 4, 40);
  PutLE16(b, 10, 1);
  PutLE32(b, 12, 8000);
  PutLE16(b, 20, 2);
  PutLE16(b, 22, 16);
  return b;
}

// The header takes 64 bytes, and the 80 data bytes after it make 20 frames of 4 bytes.
std::vector<uint8_t> Kwf() {
  std::vector<uint8_t> b = Zeros(64 + 80);
  PutBytes(b, 0, "KWF0");
  PutLE32(b, 12, 80);
  PutLE16(b, 42, 2);
  PutLE32(b, 44, 48000);
  PutLE16(b, 52, 4);
  PutLE16(b, 54, 16);
  return b;
}

// A PX track of 5000 stereo frames, type `type`, optionally followed by a loop chunk.
std::vector<uint8_t> Px(uint8_t type, uint32_t channels, uint32_t bits, int loopStart, size_t chunkBytes = 24) {
  // `h` is stored at offset 20, and the samples start 8 bytes beyond it, at 48. With 20000 data
  // bytes they end at 20048, which is S + 8.
  const uint32_t h = 40, data = 5000 * 4;
  std::vector<uint8_t> b = Zeros(h + 8 + data);
  PutBytes(b, 0, "fPX ");
  PutBytes(b, 8, "cTRK");
  PutLE32(b, 12, h + data);  // S: data ends at S + 8
  PutLE32(b, 20, h);
  PutLE32(b, 28, 0);  // 0 means 44100
  PutLE16(b, 34, channels);
  PutLE16(b, 36, bits);
  b[38] = type;
  // A negative loopStart leaves the chunk out. Otherwise the chunk must follow the last sample
  // directly, since it is looked for where the data ends. A start of 1000 in 5000 frames is
  // reported as 4000 loop frames.
  if (loopStart >= 0) {
    std::vector<uint8_t> chunk = Zeros(24);
    PutBytes(chunk, 0, "cSLP");
    PutLE32(chunk, 12, static_cast<uint32_t>(loopStart));
    // Cutting the chunk to 23 bytes leaves its id and loop start intact, yet the open must then
    // report no loop.
    chunk.resize(chunkBytes);
    b.insert(b.end(), chunk.begin(), chunk.end());
  }
  return b;
}

// A signature in an otherwise zero stream, for cases where the stream's length decides whether the
// signature counts.
std::vector<uint8_t> WithMagic(size_t size, size_t at, const char* magic) {
  std::vector<uint8_t> b = Zeros(size);
  PutBytes(b, at, magic);
  return b;
}

// Marks the second byte of each 16-byte frame with 2. The 65536 bytes hold 4096 frames, and 28
// samples from each, shared between two channels, give the 57344 expected.
std::vector<uint8_t> Xa() {
  std::vector<uint8_t> b = Zeros(32768 * 2);
  for (size_t f = 0; f < b.size(); f += 16) b[f + 1] = 2;
  return b;
}

std::vector<uint8_t> Nwa(int32_t level) {
  // Uncompressed 16-bit mono NWA of 10 samples; level 3 is no NWA at all.
  std::vector<uint8_t> b = Zeros(44 + 20);
  PutLE16(b, 0, 1);
  PutLE16(b, 2, 16);
  PutLE32(b, 4, 22050);
  PutLE32(b, 8, static_cast<uint32_t>(level));
  PutLE32(b, 20, 20);
  PutLE32(b, 28, 10);
  return b;
}

// IMA ADPCM with its step table: 22050 Hz stereo, 10 frames at 196.
std::vector<uint8_t> Ima() {
  std::vector<uint8_t> b = Zeros(196 + 40);
  PutLE32(b, 0, 22050);
  PutLE16(b, 4, 2);
  PutLE16(b, 6, 1);
  PutLE32(b, 188, 10);
  PutLE32(b, 192, 196);
  return b;
}

// KID WAF, mono, 7 coefficient pairs (data size at 52, data at 56), blocks
// of 256 bytes and 500 samples; the partial fourth block of 100 bytes holds
// the frames its bytes reach: 2 + 93 * 2.
std::vector<uint8_t> Waf() {
  std::vector<uint8_t> b = Zeros(56 + 3 * 256 + 100);
  PutBytes(b, 0, "WAF");
  PutLE16(b, 6, 1);
  PutLE32(b, 8, 22050);
  PutLE16(b, 16, 256);
  PutLE16(b, 20, 500);
  PutLE16(b, 22, 7);
  PutLE32(b, 52, 3 * 256 + 100);
  return b;
}

// "DVI.", big-endian: data at 2048, 440 frames, the loop from frame 88.
std::vector<uint8_t> Dvi() {
  std::vector<uint8_t> b = Zeros(2048 + 880);
  PutBytes(b, 0, "DVI.");
  const uint32_t fields[] = {2048, 440, 88};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 4; ++k) b[4 + 4 * i + k] = static_cast<uint8_t>(fields[i] >> (24 - 8 * k));
  }
  return b;
}

// CLOVER BW: data at 48, 10 stereo frames at 22050 Hz.
std::vector<uint8_t> Bw() {
  std::vector<uint8_t> b = Zeros(48 + 20);
  PutLE32(b, 0, 48);
  PutBytes(b, 4, "bw  ");
  PutLE32(b, 8, 10);
  PutLE32(b, 16, 22050);
  PutLE32(b, 20, 2);
  return b;
}

// A compressed 16-bit mono NWA of one block of 4 samples, `extra` bytes
// after the size its header gives.
std::vector<uint8_t> CompressedNwa(int32_t level, int extra = 0) {
  std::vector<uint8_t> b = Zeros(64);
  PutLE16(b, 0, 1);
  PutLE16(b, 2, 16);
  PutLE32(b, 4, 22050);
  PutLE32(b, 8, static_cast<uint32_t>(level));
  PutLE32(b, 16, 1);
  PutLE32(b, 20, 8);
  PutLE32(b, 24, 64);
  PutLE32(b, 28, 4);
  PutLE32(b, 32, 4);
  PutLE32(b, 36, 4);
  PutLE32(b, 44, 48);
  b.resize(static_cast<size_t>(64 + extra));
  return b;
}

const ProbeCase kCases[] = {
    {"canonical RIFF WAVE", [] { return Riff(16, 36); }, kCodecRawPcm, 44100, 2, 16, 4, 44, 25, 0},
    {"RIFF with an 18-byte fmt chunk", [] { return Riff(18, 38); }, kCodecRawPcm, 44100, 2, 16, 4, 46, 25, 0},
    {"RIFF with a broken chunk before data", [] { return Riff(16, 40); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"XPCM linear PCM", [] { return Xpcm(1, 0, 16); }, kCodecRawPcm, 22050, 2, 16, 4, 28, 100, 0},
    {"XPCM format tag 2", [] { return Xpcm(2, 0, 16); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"XPCM coding type 3", [] { return Xpcm(1, 3, 16); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"XPCM VC type, 8 bits", [] { return Xpcm(1, 1, 8); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"XPCM VC type", [] { return Xpcm(1, 1, 16); }, kCodecVcXpcm, 22050, 2, 16, 4, 32, 100, 0},
    {"XPCM VC type, 7 channels", [] { return WithChannels(Xpcm(1, 1, 16), 7); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"XPCM VC type, 0 channels", [] { return WithChannels(Xpcm(1, 1, 16), 0); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"XPCM AD type", [] { return Xpcm(1, 2, 16); }, kCodecAdXpcm, 22050, 2, 16, 4, 28, 100, 0},
    {"XPCM AD type, 8 bits", [] { return Xpcm(1, 2, 8); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"XPCM AD type, 3 channels", [] { return WithChannels(Xpcm(1, 2, 16), 3); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"MPF version 1 is linear PCM", [] { return Mpf(1); }, kCodecRawPcm, 11025, 1, 8, 1, 24, 100, 0},
    {"MPF version 2 is mu-law", [] { return Mpf(2); }, kCodecUlawPcm, 11025, 1, 16, 2, 24, 50, 0},
    {"wdt0", Wdt0, kCodecRawPcm, 8000, 1, 16, 2, 24, 20, 0},
    {"wdt1 with intro and loop", Wdt1, kCodecRawPcm, 32000, 2, 16, 4, 28, 300, 200},
    {"KWF0", Kwf, kCodecRawPcm, 48000, 2, 16, 4, 64, 20, 0},
    {"PX type 0 with a loop chunk", [] { return Px(0, 2, 16, 1000); }, kCodecRawPcm, 44100, 2, 16, 4, 48, 5000,
     4000},
    {"PX type 0 without a loop chunk", [] { return Px(0, 2, 16, -1); }, kCodecRawPcm, 44100, 2, 16, 4, 48, 5000,
     0},
    {"PX type 0 with a cut loop chunk", [] { return Px(0, 2, 16, 1000, 23); }, kCodecRawPcm, 44100, 2, 16, 4, 48,
     5000, 0},
    {"PX with 0 channels", [] { return Px(0, 0, 16, -1); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"PX type 0, 8 bits", [] { return Px(0, 2, 8, -1); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"PX type 5", [] { return Px(5, 2, 16, -1); }, kRejected, 0, 0, 0, 0, 0, 0, 0},
    {"DVI. of 2048 bytes", [] { return WithMagic(2048, 0, "DVI."); }, kCodecDviAdpcm, 44100, 2, 16, 4, 0, 0, 0},
    {"DVI. with a loop", Dvi, kCodecDviAdpcm, 44100, 2, 16, 4, 2048, 440, 352},
    {"KID WAF", Waf, kCodecMsAdpcm, 22050, 1, 16, 2, 56, 1500 + 188, 0},
    {"CLOVER BW", Bw, kCodecBwAdpcm, 22050, 2, 16, 4, 48, 10, 0},
    {"IMA with its step table", Ima, kCodecImaAdpcm, 22050, 2, 16, 4, 196, 10, 0},
    {"uncompressed NWA", [] { return Nwa(-1); }, kCodecRawPcm, 22050, 1, 16, 2, 44, 10, 0},
    // Level 3 with the stored form's empty block fields holds together as neither form.
    {"NWA level 3 without blocks is OKI", [] { return Nwa(3); }, kCodecOkiAdpcm, 15625, 1, 16, 2, 0, 128, 0},
    {"NWA level 0", [] { return CompressedNwa(0); }, kCodecNwaDpcm, 22050, 1, 16, 2, 0, 4, 0},
    {"NWA level 5", [] { return CompressedNwa(5); }, kCodecNwaDpcm, 22050, 1, 16, 2, 0, 4, 0},
    {"Gungage XA", Xa, kCodecXaAdpcm, 44100, 2, 16, 4, 0, 57344, 0},
    {"64 zero bytes are OKI", [] { return Zeros(64); }, kCodecOkiAdpcm, 15625, 1, 16, 2, 0, 128, 0},
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

// A refused row returns early, after checking that the failed open kept no reference to the
// stream. The other rows are compared field by field, with dataOffset read straight from the
// decoder.
TEST_P(Probe, SetsTheFieldsOfItsContainer) {
  const ProbeCase& c = GetParam();
  MemoryStream s(c.build());
  Decoder* dec = OpenDecoder(s.stream());
  if (c.codec == kRejected) {
    EXPECT_EQ(dec, nullptr);
    EXPECT_EQ(s.refs, 1);
    return;
  }
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(GetCodecId(dec), c.codec);
  EXPECT_EQ(GetSampleRate(dec), c.sampleRate);
  EXPECT_EQ(GetChannels(dec), c.channels);
  EXPECT_EQ(GetBitsPerSample(dec), c.bits);
  EXPECT_EQ(GetBlockAlign(dec), c.blockAlign);
  EXPECT_EQ(dec->dataOffset, c.dataOffset);
  EXPECT_EQ(GetTotalFrames(dec), c.totalFrames);
  EXPECT_EQ(GetLoopFrames(dec), c.loopFrames);
  CloseDecoder(dec);
}

INSTANTIATE_TEST_SUITE_P(Containers, Probe, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                           // GoogleTest wants parameter names of letters, digits and underscores,
                           // each unique in the suite. Every other character becomes '_', so two
                           // descriptions that differ in punctuation alone would clash.
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// The opened sound names the container whose check accepted it, also where
// the codec alone would not tell (stored PCM in NWA, a magic too short to count).
TEST(Probe, RecordsTheContainerThatAccepted) {
  const struct {
    const char* what;
    std::function<std::vector<uint8_t>()> build;
    const char* family;
  } cases[] = {
      {"XPCM linear PCM", [] { return Xpcm(1, 0, 16); }, "xpcm"},
      {"MPF mu-law", [] { return Mpf(2); }, "mpf"},
      {"wdt1", Wdt1, "wdt"},
      {"PX type 0", [] { return Px(0, 2, 16, -1); }, "px"},
      {"RIFF with an 18-byte fmt chunk", [] { return Riff(18, 38); }, "riff"},
      {"uncompressed NWA", [] { return Nwa(-1); }, "nwa"},
      {"Gungage XA", Xa, "xa"},
      {"NWA level 3 without blocks", [] { return Nwa(3); }, "oki"},
      {"compressed NWA", [] { return CompressedNwa(2); }, "nwa"},
  };
  for (const auto& c : cases) {
    MemoryStream s(c.build());
    Decoder* dec = OpenDecoder(s.stream());
    ASSERT_NE(dec, nullptr) << c.what;
    EXPECT_STREQ(GetContainer(dec)->family, c.family) << c.what;
    // Only the fallback is taken without a signature.
    EXPECT_EQ(GetContainer(dec)->assumed, std::string(c.family) == "oki") << c.what;
    CloseDecoder(dec);
  }
}

// Near misses: the first bytes are plainly a known family's header, but a
// field is one we do not decode. Each is refused, naming its container and
// the numbers, never played as headerless OKI ADPCM, and never passed on to
// a later, weaker check.
TEST(Probe, NearMissesAreRefusedWithTheirReason) {
  const auto riffOf = [](uint32_t tag) {
    std::vector<uint8_t> b = Riff(18, 38);
    PutLE16(b, 20, tag);
    return b;
  };
  const auto withField = [](std::vector<uint8_t> b, size_t at, uint32_t value) {
    PutLE32(b, at, value);
    return b;
  };
  std::vector<uint8_t> rf64 = Riff(16, 36);
  PutBytes(rf64, 0, "RF64");
  std::vector<uint8_t> storedLonger = Nwa(-1);
  storedLonger.resize(storedLonger.size() + 4);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* family;
    const char* reason;  // a part of the reason
  } cases[] = {
      {"NWA level 7", CompressedNwa(7), "nwa", "a VisualArts NWA at compression level 7 (0 to 5 decode): not decoded"},
      {"NWA level -3", CompressedNwa(-3), "nwa", "at compression level -3"},
      {"NWA longer than its header", CompressedNwa(1, 6), "nwa", "with 6 bytes more than its header gives"},
      {"stored NWA longer than its header", storedLonger, "nwa", "of stored PCM with 4 bytes more"},
      {"NWA cut inside its block table", withField(withField(withField(CompressedNwa(0), 16, 16), 20, 128), 28, 64),
       "nwa", "cut short inside its table of 16 blocks"},
      {"NWA block offset past its end", withField(CompressedNwa(0), 44, 64), "nwa", "block 0 starts at 64"},
      {"XPCM coding type 9", Xpcm(1, 9, 16), "xpcm", "with coding type 9"},
      {"XPCM format tag 2", Xpcm(2, 0, 16), "xpcm", "with format tag 2"},
      {"RIFF WAVE of MPEG audio", riffOf(0x55), "riff", "of format 0x0055"},
      {"RF64", rf64, "riff", "RF64"},
      {"WAF of 0 channels", WithMagic(200, 0, "WAF"), "waf", "0 channels"},
      {"KWF1", WithMagic(200, 0, "KWF1"), "kwf", "\"KWF1\""},
      {"wdt5", WithMagic(200, 0, "wdt5"), "wdt", "\"wdt5\""},
      {"fPX without its track", WithMagic(200, 0, "fPX "), "px", "cTRK"},
      {"PX track type 5", Px(5, 2, 16, -1), "px", "track type 5"},
      {"DVI. of 2047 bytes", WithMagic(2047, 0, "DVI."), "dvi", "of 2047 bytes"},
      {" DPW of exactly 68 bytes", WithMagic(68, 0, " DPW"), "wpd", "of 68 bytes"},
      {" DPW of other version words", WithMagic(100, 0, " DPW"), "wpd", "version words 0 and 0"},
      {"bw of 3 channels", withField(WithMagic(200, 4, "bw  "), 0x14, 3), "bw", "of 3 channels"},
  };
  for (const auto& c : cases) {
    MemoryStream s(c.bytes);
    OpenRefusal refusal;
    Decoder* dec = OpenDecoderExplained(s.stream(), &refusal);
    EXPECT_EQ(dec, nullptr) << c.what;
    CloseDecoder(dec);
    EXPECT_EQ(s.refs, 1) << c.what;
    ASSERT_NE(refusal.container, nullptr) << c.what;
    EXPECT_STREQ(refusal.container->family, c.family) << c.what;
    EXPECT_NE(std::string(refusal.reason).find(c.reason), std::string::npos) << c.what << ": " << refusal.reason;
  }
}

// A file that no container recognises names none when it is refused.
TEST(Probe, ARefusalWithoutAContainerNamesNone) {
  MemoryStream s(Zeros(63));
  OpenRefusal refusal;
  EXPECT_EQ(OpenDecoderExplained(s.stream(), &refusal), nullptr);
  EXPECT_EQ(refusal.container, nullptr);
  EXPECT_STREQ(refusal.reason, "shorter than 64 bytes: no sound file");
}

// A compressed NWA cut short plays its whole blocks; its length stays the
// header's, so the front ends can tell what is missing.
TEST(Probe, ACutNwaPlaysItsWholeBlocks) {
  std::vector<uint8_t> b = Zeros(100);
  PutLE16(b, 0, 1);
  PutLE16(b, 2, 16);
  PutLE32(b, 4, 22050);
  PutLE32(b, 16, 3);  // three blocks of 4 samples
  PutLE32(b, 20, 24);
  PutLE32(b, 24, 200);  // the whole file would be 200 bytes
  PutLE32(b, 28, 12);
  PutLE32(b, 32, 4);
  PutLE32(b, 36, 4);
  PutLE32(b, 44, 56);  // block 0: 56..80, block 1: 80..150 (cut), block 2: 150..200
  PutLE32(b, 48, 80);
  PutLE32(b, 52, 150);
  PutLE16(b, 56, 1234);  // block 0 starts at 1234 and keeps it (codes 0)
  MemoryStream s(b);
  Decoder* dec = OpenDecoder(s.stream());
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(GetTotalFrames(dec), 12u);
  uint8_t out[12 * 2];
  ASSERT_EQ(RenderFrames(dec, out, 12), 4u);
  EXPECT_EQ(ReadLE16(out + 6), 1234u);
  CloseDecoder(dec);
}

// A loop that does not fit inside the sound (here intro + loop wraps 32 bits)
// is dropped instead of starting before the first frame.
TEST(Probe, DropsALoopLongerThanTheSound) {
  std::vector<uint8_t> b = Wdt1();
  // 0xFFFFFF00 + 0x200 wraps to 0x100, so the sound is 256 bytes or 64 frames long, while the loop
  // alone would be 128 frames. The open still succeeds, with the wrapped total and a loop of 0.
  PutLE32(b, 4, 0xFFFFFF00u);
  PutLE32(b, 8, 0x200);
  MemoryStream s(b);
  Decoder* dec = OpenDecoder(s.stream());
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(GetTotalFrames(dec), 0x100u / 4);
  EXPECT_EQ(GetLoopFrames(dec), 0u);
  CloseDecoder(dec);
}

}  // namespace
