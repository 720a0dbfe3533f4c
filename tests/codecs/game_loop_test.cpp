// Loop points from the game's own files beside an NWA sound: Gameexe.ini and
// NWAINFO.INI, their reading rules, and an NWA that loops on its own once
// they give it a loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "codec_test_support.h"
#include "core/game_loop.h"
#include "nwa_writer.h"

namespace {

using namespace nwa_writer;

// A stereo 16-bit NWA of 3000 frames in blocks of 512 frames.
std::vector<uint8_t> Track() {
  NwaEncoder encoder(2, 2, 16);
  return NwaFile(encoder.Encode(Sine(3000, 2, 9000), 1024));
}

class GameLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv_game_loop_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // Opens `bytes` as dir/name and applies the loop files beside it.
  DecoderPtr Open(const std::string& name, const std::vector<uint8_t>& bytes = Track()) {
    stream_ = std::make_unique<MemoryStream>(bytes, name);
    DecoderPtr dec(OpenDecoder(stream_->stream()));
    if (dec != nullptr) ApplyGameLoop(dec.get(), (dir_ + "/" + name).c_str());
    return dec;
  }

  std::string dir_;
  std::unique_ptr<MemoryStream> stream_;
};

TEST_F(GameLoop, ReadingRules) {
  const struct {
    const char* what;
    const char* gameexe;  // null: no such file
    const char* nwaInfo;
    uint32_t loopStart, totalFrames;  // loopStart == totalFrames: no loop
    LoopSource source;
  } cases[] = {
      {"Gameexe.ini, REPEAT to END", "#DSTRACK = 00000000 - 00002500 - 00000800 = \"BGM01\" = \"x\"\r\n", nullptr,
       800, 2500, kLoopFromGameexe},
      {"other keys and tracks, LF, names without case",
       "#WINDOW=1\n#DSTRACK = 00000000 - 99999999 - 00000000 = \"bgm02\" = \"\"\n"
       "#DSTRACK=00000000-99999999-00001200=\"bGm01\"=\"a\"\n",
       nullptr, 1200, 3000, kLoopFromGameexe},
      {"NWAINFO.INI runs to the end", nullptr, "BGM00\t00000100\r\nbgm01\t00002000\r\n", 2000, 3000, kLoopFromNwaInfo},
      {"Gameexe.ini before NWAINFO.INI", "#DSTRACK = 0 - 99999999 - 00000300 = \"BGM01\" = \"\"\n",
       "BGM01\t00002000\n", 300, 3000, kLoopFromGameexe},
      {"a Gameexe.ini loop outside the sound leaves NWAINFO.INI's",
       "#DSTRACK = 0 - 00004000 - 00000300 = \"BGM01\" = \"\"\n", "BGM01\t00002000\n", 2000, 3000, kLoopFromNwaInfo},
      {"an end before the start", "#DSTRACK = 0 - 00000500 - 00000600 = \"BGM01\" = \"\"\n", nullptr, 3000, 3000,
       kLoopFromContainer},
      {"a start at the end", nullptr, "BGM01\t00003000\n", 3000, 3000, kLoopFromContainer},
      {"no line for the track", "#DSTRACK = 0 - 99999999 - 00000001 = \"BGM011\" = \"\"\n", "BGM0\t00000001\n", 3000,
       3000, kLoopFromContainer},
      {"binary bytes", "\x00\x01#DSTRACK\xff\xfe\"BGM01\"", "\x80\x81\t\x09", 3000, 3000, kLoopFromContainer},
      {"numbers too long for 32 bits", "#DSTRACK = 0 - 99999999 - 1234567890123 = \"BGM01\" = \"\"\n", nullptr,
       3000, 3000, kLoopFromContainer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir_ + "/Gameexe.ini").c_str());
    std::remove((dir_ + "/NWAINFO.INI").c_str());
    if (c.gameexe != nullptr) Write("Gameexe.ini", c.gameexe);
    if (c.nwaInfo != nullptr) Write("NWAINFO.INI", c.nwaInfo);
    DecoderPtr dec = Open("BGM01.nwa");
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(GetLoopSource(dec.get()), c.source);
    EXPECT_EQ(dec->totalFrames, c.totalFrames);
    EXPECT_EQ(dec->totalFrames - dec->loopFrames, c.loopStart);
  }
}

// The second byte of a Shift-JIS character is compared as it is, even where
// it is an ASCII letter; a file over 4 MiB is not read; other containers and
// memory streams without a path are left alone.
TEST_F(GameLoop, NamesSizesAndOtherSounds) {
  Write("NWAINFO.INI", "\x83\x61\t00000100\n");  // 0x83 0x61 is not 0x83 0x41
  EXPECT_EQ(GetLoopSource(Open("\x83\x41.nwa").get()), kLoopFromContainer);
  Write("NWAINFO.INI", "\x83\x41\t00000100\n");
  EXPECT_EQ(GetLoopSource(Open("\x83\x41.nwa").get()), kLoopFromNwaInfo);

  Write("NWAINFO.INI", "BGM01\t00000100\n" + std::string(kGameLoopFileLimit, '\n'));
  EXPECT_EQ(GetLoopSource(Open("BGM01.nwa").get()), kLoopFromContainer);

  Write("NWAINFO.INI", "BGM01\t00000100\n");
  std::vector<uint8_t> wav(44 + 400, 0);
  memcpy(wav.data(), "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data", 40);
  wav[40] = 0x90;
  wav[41] = 0x01;
  EXPECT_EQ(GetLoopSource(Open("BGM01.wav", wav).get()), kLoopFromContainer);

  MemoryStream memory(Track(), "BGM01.nwa");
  DecoderPtr dec(OpenDecoder(memory.stream()));
  EXPECT_EQ(ApplyGameLoop(dec.get(), nullptr), kLoopFromContainer);
  const char text[] = "#DSTRACK = 0 - 99999999 - 00000010 = \"BGM01\" = \"\"";
  EXPECT_EQ(ApplyGameLoopFromText(dec.get(), text, sizeof text - 1, nullptr, 0), kLoopFromGameexe);
  EXPECT_EQ(dec->loopFrames, 2990u);
}

// With looping on, the NWA codec jumps from the loop's end to its start by
// itself: the frames after the end are the loop's again, also where the
// loop ends before the data, and a seek past the end lands where playback
// would be.
TEST_F(GameLoop, NwaLoopsSeamlessly) {
  Write("Gameexe.ini", "#DSTRACK = 00000000 - 00002500 - 00000700 = \"BGM01\" = \"\"\n");
  DecoderPtr dec = Open("BGM01.nwa");
  ASSERT_EQ(dec->loopFrames, 1800u);
  SetLoopEnabled(dec.get(), 1);
  std::vector<int16_t> played(2 * 7000);
  for (uint32_t at = 0; at < 7000; at += 333) {
    const uint32_t n = std::min(333u, 7000 - at);
    ASSERT_EQ(RenderFrames(dec.get(), reinterpret_cast<uint8_t*>(played.data() + 2 * at), n), n);
  }
  for (uint32_t f = 2500; f < 7000; ++f) {
    const uint32_t same = 700 + (f - 700) % 1800;
    ASSERT_EQ(played[2 * f], played[2 * same]) << "frame " << f;
    ASSERT_EQ(played[2 * f + 1], played[2 * same + 1]) << "frame " << f;
  }
  SeekToFrame(dec.get(), 6000);
  int16_t frame[2];
  ASSERT_EQ(RenderFrames(dec.get(), reinterpret_cast<uint8_t*>(frame), 1), 1u);
  EXPECT_EQ(frame[0], played[2 * 6000]);
  EXPECT_EQ(frame[1], played[2 * 6000 + 1]);
}

}  // namespace
