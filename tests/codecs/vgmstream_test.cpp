// vgmstream-cli as an oracle where it reads the same bytes the same way: VisualArts
// NWA at compression levels 0 to 2, KID WAF (Microsoft ADPCM) and Circus
// AD-XPCM, sample for sample, on the samples and on inputs made as the
// benchmark makes them (random codes behind valid headers; WAF from ffmpeg's
// encoder). VGMSTREAM_CLI names the program; without it the test is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <random>

#include "codec_test_support.h"
#include "core/game_loop.h"
#include "loopfade/loopfade.h"
#include "nwa_writer.h"

namespace {

class VgmstreamOracle : public FfmpegOracle {
 protected:
  void SetUp() override {
    const char* program = std::getenv("VGMSTREAM_CLI");
    if (program == nullptr || *program == '\0') GTEST_SKIP() << "VGMSTREAM_CLI is not set: vgmstream-cli not compared";
    if (access(program, X_OK) != 0) GTEST_SKIP() << "VGMSTREAM_CLI (" << program << ") is not a program";
    vgmstream_ = program;
    char pattern[] = "/tmp/qv_vgmstream_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  // The samples of the WAVE file's data chunk.
  static std::vector<int16_t> WaveSamples(const std::vector<uint8_t>& wav) {
    for (size_t at = 12; at + 8 <= wav.size();) {
      const uint32_t size = ReadLE32(wav.data() + at + 4);
      if (memcmp(wav.data() + at, "data", 4) == 0) {
        const size_t end = std::min(wav.size(), at + 8 + size);
        std::vector<int16_t> samples;
        for (size_t i = at + 8; i + 1 < end; i += 2) samples.push_back(static_cast<int16_t>(ReadLE16(wav.data() + i)));
        return samples;
      }
      at += 8 + size + (size & 1);
    }
    return {};
  }

  // Decodes `bytes`, saved under `name` (vgmstream-cli goes partly by the
  // extension), both ways and compares every sample. vgmstream-cli writes
  // 16 bits: an 8-bit sound's samples are compared as its 16-bit form.
  void Compare(const std::string& name, const std::vector<uint8_t>& bytes) {
    SCOPED_TRACE(name);
    const std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    const std::string wav = path + ".wav";
    ASSERT_EQ(std::system(("'" + vgmstream_ + "' -i -o '" + wav + "' '" + path + "' > /dev/null 2>&1").c_str()), 0);
    const std::vector<int16_t> theirs = WaveSamples(ReadFile(wav));
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, bytes);
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> ours;
    if (dec->bitsPerSample == 8) {
      std::vector<uint8_t> out(static_cast<size_t>(dec->totalFrames) * dec->blockAlign);
      out.resize(static_cast<size_t>(RenderFrames(dec.get(), out.data(), dec->totalFrames)) * dec->blockAlign);
      for (uint8_t v : out) ours.push_back(static_cast<int16_t>((v - 128) * 256));
    } else {
      ours = RenderAll16(dec.get(), 4096);
    }
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "sample " << i;
    EXPECT_GT(ours.size(), 1000u);
  }

  std::string vgmstream_;
};

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& random) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Compressed NWA as the benchmark writes it: random codes, each block with
// room for its widest codes.
std::vector<uint8_t> RandomNwa(uint32_t channels, int level, uint32_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t perBlock = 1024 * channels * 2;
  const uint32_t samples = frames * channels;
  const uint32_t count = (samples + perBlock - 1) / perBlock;
  const uint32_t last = samples - (count - 1) * perBlock;
  std::vector<std::vector<uint8_t>> blocks;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = i + 1 < count ? perBlock : last;
    blocks.push_back(RandomBytes(2 * channels + (n * 12 + 7) / 8, random));  // the longest codes are 12 bits
  }
  ByteWriter w;
  w.U16(channels).U16(16).U32(44100).U32(static_cast<uint32_t>(level)).U32(0);
  uint32_t at = 44 + 4 * count;
  for (const auto& b : blocks) at += static_cast<uint32_t>(b.size());
  w.U32(count).U32(2 * samples).U32(at).U32(samples).U32(perBlock).U32(last).U32(0);
  at = 44 + 4 * count;
  for (const auto& b : blocks) {
    w.U32(at);
    at += static_cast<uint32_t>(b.size());
  }
  for (const auto& b : blocks) w.Bytes(b);
  return w.bytes();
}

// Circus AD-XPCM: one random code byte per sample.
std::vector<uint8_t> RandomAdXpcm(uint32_t channels, uint32_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  ByteWriter w;
  w.U8('X').U8('P').U8('C').U8('M').U32(2 * frames * channels).U8(2).U8(0).U16(0).U16(1).U16(channels);
  w.U32(44100).U32(0).U16(2 * channels).U16(16);
  return w.Bytes(RandomBytes(frames * channels, random)).bytes();
}

TEST_F(VgmstreamOracle, Samples) {
  for (const char* name : {"tone_stereo.nwa", "tone.waf", "tone_ad_stereo.xpcm"}) {
    const std::vector<uint8_t> bytes = ReadFile(std::string(QV_SOURCE_DIR) + "/samples/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    // Circus XPCM is picked by the extension .pcm.
    std::string saved = name;
    if (saved.size() > 5 && saved.compare(saved.size() - 5, 5, ".xpcm") == 0) saved.replace(saved.size() - 5, 5, ".pcm");
    Compare(saved, bytes);
  }
}

TEST_F(VgmstreamOracle, NwaAtEveryLevel) {
  for (int level = 0; level <= 5; ++level) {
    for (uint32_t channels : {1u, 2u}) {
      Compare("random_l" + std::to_string(level) + "_c" + std::to_string(channels) + ".nwa",
              RandomNwa(channels, level, 30000, 10 * level + channels));
    }
  }
}

// Encoded sounds (a tone with digital silence, so that level 5 mono codes
// runs) at every level, mono and stereo, 8 and 16 bits.
TEST_F(VgmstreamOracle, EncodedNwaAtEveryLevelAndWidth) {
  for (int level = 0; level <= 5; ++level) {
    for (uint32_t channels : {1u, 2u}) {
      for (uint32_t bits : {8u, 16u}) {
        std::vector<int> signal = nwa_writer::Sine(6000, channels, bits == 16 ? 12000 : 100);
        signal.insert(signal.begin() + 2000 * channels, 1500 * channels, 0);
        nwa_writer::NwaEncoder encoder(level, channels, bits);
        const std::vector<uint8_t> file = nwa_writer::NwaFile(encoder.Encode(signal, 1024 * channels));
        Compare("tone_l" + std::to_string(level) + "_c" + std::to_string(channels) + "_b" + std::to_string(bits) + ".nwa",
                file);
      }
    }
  }
}

// The loop that Gameexe.ini or NWAINFO.INI beside a track gives it: the same
// loop points as vgmstream-cli -m reports, and the same looped length (2
// loops and a 10 s fade, vgmstream-cli's default).
TEST_F(VgmstreamOracle, NwaLoopsFromTheGamesFiles) {
  nwa_writer::NwaEncoder encoder(1, 2, 16);
  const std::vector<uint8_t> track = nwa_writer::NwaFile(encoder.Encode(nwa_writer::Sine(40000, 2, 9000), 2048));
  const struct {
    const char* file;
    const char* text;
  } cases[] = {
      {"Gameexe.ini", "#DSTRACK = 00000000 - 00030000 - 00012345 = \"bgm07\" = \"x\"\r\n"},
      {"Gameexe.ini", "#DSTRACK = 00000000 - 99999999 - 00001000 = \"BGM07\" = \"x\"\n"},
      {"NWAINFO.INI", "BGM07\t00020000\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::system(("rm -f '" + dir_ + "'/*.ini '" + dir_ + "'/*.INI").c_str());
    std::ofstream(dir_ + "/" + c.file, std::ios::binary) << c.text;
    const std::string path = dir_ + "/BGM07.nwa";
    WriteFile(path, track);
    const std::string info = dir_ + "/info.txt";
    ASSERT_EQ(std::system(("'" + vgmstream_ + "' -m '" + path + "' > '" + info + "' 2>&1").c_str()), 0);
    std::ifstream in(info);
    long theirStart = -1, theirEnd = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("loop start: ", 0) == 0) theirStart = std::stol(line.substr(12));
      if (line.rfind("loop end: ", 0) == 0) theirEnd = std::stol(line.substr(10));
    }
    const std::string wav = dir_ + "/looped.wav";
    ASSERT_EQ(std::system(("'" + vgmstream_ + "' -o '" + wav + "' '" + path + "' > /dev/null 2>&1").c_str()), 0);
    const size_t theirFrames = WaveSamples(ReadFile(wav)).size() / 2;

    MemoryStream stream(track, "BGM07.nwa");
    DecoderPtr dec(OpenDecoder(stream.stream()));
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(ApplyGameLoop(dec.get(), path.c_str()), kLoopFromContainer);
    EXPECT_EQ(GetTotalFrames(dec.get()) - GetLoopFrames(dec.get()), theirStart);
    EXPECT_EQ(GetTotalFrames(dec.get()), theirEnd);
    LoopFade* fade = CreateLoopFade(dec.get());
    ConfigureLoopFade(fade, 2, 10000);
    std::vector<uint8_t> out(4 * 4096);
    size_t ours = 0;
    while (const uint32_t n = RenderWithFade(fade, out.data(), 4096)) ours += n;
    DestroyLoopFade(fade);
    EXPECT_EQ(ours, theirFrames);
  }
}

TEST_F(VgmstreamOracle, AdXpcm) {
  Compare("random_mono.pcm", RandomAdXpcm(1, 30000, 1));
  Compare("random_stereo.pcm", RandomAdXpcm(2, 30000, 2));
}

// WAF around the blocks of ffmpeg's Microsoft ADPCM, as the benchmark wraps them.
TEST_F(VgmstreamOracle, WafFromFfmpeg) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  for (uint32_t channels : {1u, 2u}) {
    const std::string raw = dir_ + "/in.raw", wav = dir_ + "/ms.wav";
    std::mt19937 random(channels);
    std::vector<uint8_t> pcm;
    for (uint32_t f = 0; f < 40000 * channels; ++f) {
      const double v = 12000 * std::sin(f * 0.01) + static_cast<int>(random() % 8001) - 4000;
      const int16_t s = static_cast<int16_t>(v);
      pcm.push_back(static_cast<uint8_t>(s));
      pcm.push_back(static_cast<uint8_t>(s >> 8));
    }
    WriteFile(raw, pcm);
    ASSERT_EQ(Ffmpeg("-f s16le -ar 44100 -ac " + std::to_string(channels) + " -i " + raw +
                     " -c:a adpcm_ms -block_size 2048 " + wav),
              0);
    const std::vector<uint8_t> ms = ReadFile(wav);
    // The format chunk's geometry and coefficients, then the data chunk.
    std::vector<uint8_t> fmt, data;
    for (size_t at = 12; at + 8 <= ms.size();) {
      const uint32_t size = ReadLE32(ms.data() + at + 4);
      std::vector<uint8_t> body(ms.begin() + at + 8, ms.begin() + std::min(ms.size(), at + 8 + size));
      if (memcmp(ms.data() + at, "fmt ", 4) == 0) fmt = body;
      if (memcmp(ms.data() + at, "data", 4) == 0) data = body;
      at += 8 + size + (size & 1);
    }
    ASSERT_GE(fmt.size(), 22u);
    const uint32_t pairs = ReadLE16(fmt.data() + 20);
    ByteWriter w;
    w.U8('W').U8('A').U8('F').U8(0).U16(0).U16(ReadLE16(fmt.data() + 2)).U32(ReadLE32(fmt.data() + 4)).U32(0);
    w.U16(ReadLE16(fmt.data() + 12)).U16(0).U16(ReadLE16(fmt.data() + 18)).U16(pairs);
    w.Bytes(std::vector<uint8_t>(fmt.begin() + 22, fmt.begin() + 22 + 4 * pairs));
    const std::vector<uint8_t> head = w.bytes();
    w.U32(static_cast<uint32_t>(data.size())).Bytes(data);
    Compare("ffmpeg_c" + std::to_string(channels) + ".waf", w.bytes());
    // A last block cut short: both decode what its bytes hold.
    const uint32_t blockBytes = ReadLE16(fmt.data() + 12);
    data.resize(data.size() - blockBytes + 333);
    ByteWriter cut;
    cut.Bytes(head).U32(static_cast<uint32_t>(data.size())).Bytes(data);
    Compare("ffmpeg_c" + std::to_string(channels) + "_cut.waf", cut.bytes());
  }
}

}  // namespace
