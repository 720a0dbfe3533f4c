// RIFF WAVE: the canonical 44-byte layout read from the header, and every
// other layout walked chunk by chunk; stored linear PCM plays, any other
// "RIFF....WAVE" file is refused instead of playing as headerless OKI ADPCM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/codec.h"
#include "tests/support/memory_stream.h"

namespace {

std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body, uint32_t statedSize) {
  std::vector<uint8_t> c;
  PutBytes(c, 0, id);
  PutLE32(c, 4, statedSize);
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() % 2) c.push_back(0);  // the pad byte of an odd chunk
  return c;
}
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body) {
  return Chunk(id, body, static_cast<uint32_t>(body.size()));
}

std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> b;
  PutBytes(b, 0, "RIFF");
  PutBytes(b, 8, "WAVE");
  for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
  PutLE32(b, 4, static_cast<uint32_t>(b.size() - 8));
  return b;
}

// A "fmt " body: tag, channels, rate, blockAlign, bits, then `extra` bytes.
std::vector<uint8_t> Fmt(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t blockAlign, uint32_t bits,
                         size_t extra = 0) {
  std::vector<uint8_t> f(16 + extra);
  PutLE16(f, 0, tag);
  PutLE16(f, 2, channels);
  PutLE32(f, 4, rate);
  PutLE32(f, 8, rate * blockAlign);
  PutLE16(f, 12, blockAlign);
  PutLE16(f, 14, bits);
  return f;
}

// WAVE_FORMAT_EXTENSIBLE with the given first GUID word (1 PCM, 3 float).
std::vector<uint8_t> Extensible(uint32_t channels, uint32_t subformat) {
  std::vector<uint8_t> f = Fmt(0xFFFE, channels, 48000, 2 * channels, 16, 24);
  PutLE16(f, 16, 22);
  PutLE16(f, 18, 16);
  static const uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  PutLE32(f, 24, subformat);
  memcpy(f.data() + 28, kGuidTail, sizeof kGuidTail);
  return f;
}

std::vector<uint8_t> Pcm(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7);
  return d;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t size) {
  b.resize(size);
  return b;
}

// The canonical layout, with a data size larger than the stream holds: its
// branch takes the stated size as it stands.
std::vector<uint8_t> Canonical() {
  return Cut(Riff({Chunk("fmt ", Fmt(1, 2, 44100, 4, 16)), Chunk("data", Pcm(400), 1000)}), 44 + 400);
}

struct Case {
  const char* what;
  std::vector<uint8_t> bytes;
  int codec;  // a CodecId, or -1 for a refused open
  uint32_t channels = 0, sampleRate = 0, bits = 0, dataOffset = 0, pcmBytes = 0;
};

TEST(Riff, LayoutsThatPlayAndLayoutsThatAreRefused) {
  constexpr int kRefused = -1;
  const std::vector<uint8_t> list = Chunk("LIST", std::vector<uint8_t>(300, 'x'));  // the data starts past 256
  const Case cases[] = {
      {"canonical, stated size kept", Canonical(), kCodecRawPcm, 2, 44100, 16, 44, 1000},
      {"18-byte fmt", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 4, 16, 2)), Chunk("data", Pcm(400))}), kCodecRawPcm, 2,
       44100, 16, 46, 400},
      {"LIST before data, past the header", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 1, 8)), list, Chunk("data", Pcm(99))}),
       kCodecRawPcm, 1, 8000, 8, 12 + 24 + 308 + 8, 99},
      {"odd chunk padded", Riff({Chunk("fmt ", Fmt(1, 1, 22050, 2, 16)), Chunk("junk", Pcm(3)), Chunk("data", Pcm(8))}),
       kCodecRawPcm, 1, 22050, 16, 12 + 24 + 12 + 8, 8},
      {"data size cut to the stream",
       Cut(Riff({Chunk("fact", Pcm(4)), Chunk("fmt ", Fmt(1, 2, 22050, 4, 16)), Chunk("data", Pcm(100), 5000)}),
           12 + 12 + 24 + 8 + 60),
       kCodecRawPcm, 2, 22050, 16, 56, 60},
      {"extensible PCM, 6 channels", Riff({Chunk("fmt ", Extensible(6, 1)), Chunk("data", Pcm(48))}), kCodecRawPcm,
       6, 48000, 16, 12 + 48 + 8, 48},
      {"MS ADPCM tag", Riff({Chunk("fmt ", Fmt(2, 1, 22050, 256, 4, 34)), Chunk("data", Pcm(512))}), kRefused},
      {"extensible float", Riff({Chunk("fmt ", Extensible(2, 3)), Chunk("data", Pcm(48))}), kRefused},
      {"no data chunk", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 4, 16)), list}), kRefused},
      {"data before fmt", Riff({Chunk("data", Pcm(64)), Chunk("fmt ", Fmt(1, 2, 44100, 4, 16))}), kRefused},
      {"chunk past the end", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 4, 16)), Chunk("LIST", Pcm(40), 4000),
                                   Chunk("data", Pcm(64))}),
       kRefused},
      {"fmt of 14 bytes", Riff({Chunk("fmt ", Cut(Fmt(1, 2, 44100, 4, 16), 14)), Chunk("data", Pcm(64))}), kRefused},
      // 18-byte format chunks, so that these take the walk and not the canonical branch.
      {"no channels", Riff({Chunk("fmt ", Fmt(1, 0, 44100, 0, 16, 2)), Chunk("data", Pcm(64))}), kRefused},
      {"7 channels", Riff({Chunk("fmt ", Fmt(1, 7, 44100, 14, 16, 2)), Chunk("data", Pcm(64))}), kRefused},
      {"rate 0", Riff({Chunk("fmt ", Fmt(1, 2, 0, 4, 16, 2)), Chunk("data", Pcm(64))}), kRefused},
      {"blockAlign not channels x bytes", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 6, 16, 2)), Chunk("data", Pcm(64))}),
       kRefused},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    if (bytes.size() < 64) bytes.resize(64);  // the open needs 64 bytes; zeros after the data are no chunk
    MemoryStream s(bytes);
    Decoder* dec = OpenDecoder(s.stream());
    if (c.codec == kRefused) {
      EXPECT_EQ(dec, nullptr) << c.what;
      EXPECT_EQ(s.refs, 1) << c.what;
      continue;
    }
    ASSERT_NE(dec, nullptr) << c.what;
    EXPECT_EQ(GetCodecId(dec), c.codec) << c.what;
    EXPECT_EQ(GetChannels(dec), c.channels) << c.what;
    EXPECT_EQ(GetSampleRate(dec), c.sampleRate) << c.what;
    EXPECT_EQ(GetBitsPerSample(dec), c.bits) << c.what;
    EXPECT_EQ(dec->dataOffset, c.dataOffset) << c.what;
    EXPECT_EQ(dec->pcmBytes, c.pcmBytes) << c.what;
    CloseDecoder(dec);
  }
}

// Only "RIFF....WAVE" is claimed: anything else is left to the later checks.
TEST(Riff, OtherStreamsStillFallToOki) {
  std::vector<uint8_t> notWave = Riff({Chunk("fmt ", Fmt(1, 2, 44100, 4, 16)), Chunk("data", Pcm(64))});
  PutBytes(notWave, 8, "AVI ");
  std::vector<uint8_t> riffx = Riff({Chunk("fmt ", Fmt(1, 2, 44100, 4, 16, 2)), Chunk("data", Pcm(64))});
  PutBytes(riffx, 0, "RIFX");
  for (const std::vector<uint8_t>& bytes : {notWave, riffx, Pcm(100)}) {
    MemoryStream s(bytes);
    Decoder* dec = OpenDecoder(s.stream());
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(GetCodecId(dec), kCodecOkiAdpcm);
    EXPECT_EQ(GetSampleRate(dec), 15625u);
    CloseDecoder(dec);
  }
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Files as ffmpeg writes them ("LIST" before "data"; extensible from three
// channels on) decode to exactly the PCM they were made from.
TEST(Riff, FfmpegFilesDecodeToTheirSamples) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  struct Made {
    const char* format;
    uint32_t channels, bytesPerSample;
  } made[] = {{"s16le", 2, 2}, {"s16le", 3, 2}, {"u8", 1, 1}, {"s24le", 2, 3}};
  const std::string dir = ::testing::TempDir();
  for (const Made& m : made) {
    const std::vector<uint8_t> raw = Pcm(m.channels * m.bytesPerSample * 3001);
    const std::string rawPath = dir + "riff_test.raw", wavPath = dir + "riff_test.wav";
    std::ofstream(rawPath, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());
    const std::string command = "ffmpeg -v error -y -f " + std::string(m.format) + " -ar 22050 -ac " +
                                std::to_string(m.channels) + " -i " + rawPath + " -c:a copy " + wavPath;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> wav = ReadFile(wavPath);
    std::remove(rawPath.c_str());
    std::remove(wavPath.c_str());

    MemoryStream s(wav);
    Decoder* dec = OpenDecoder(s.stream());
    ASSERT_NE(dec, nullptr) << command;
    EXPECT_EQ(GetChannels(dec), m.channels);
    EXPECT_EQ(GetSampleRate(dec), 22050u);
    EXPECT_EQ(GetBitsPerSample(dec), 8 * m.bytesPerSample);
    ASSERT_EQ(GetTotalFrames(dec), 3001u) << command;
    std::vector<uint8_t> out(4000 * GetBlockAlign(dec));
    EXPECT_EQ(RenderFrames(dec, out.data(), 4000), 3001u);
    out.resize(raw.size());
    EXPECT_EQ(out, raw) << command;
    CloseDecoder(dec);
  }
}

}  // namespace
