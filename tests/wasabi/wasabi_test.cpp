// The Winamp 3 component, driven as the player drives it: cnv_quorvane.so is
// loaded by path and reached through its exports and the objects they return,
// with the host's side of the interface from the harness.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane_version.h"
#include "tests/support/sound_files.h"
#include "tools/hosts/wasabi/wasabi_host.h"

namespace {

using kmp_test::WaveFile;
using kmp_test::WdtFile;
using wasabi_host::Chunk;
using wasabi_host::Host;
using wasabi_host::MediaInfo;
using wasabi_host::Playback;

// WaveFile writes 36 bytes up to the end of its format fields, then "data" and the data size, so
// its samples begin at byte 44.
constexpr size_t kWaveHeader = 44;
// WdtFile with a loop writes 4 + 4 + 4 + 2 + 2 + 4 + 4 + 2 + 2 = 28 bytes before the sound.
// Without a loop the header is 24 bytes, so this offset fits "wdt1" files only.
constexpr size_t kWdtLoopHeader = 28;

// gtest builds a new fixture for each test, so a loop count stored through one test's Host is not
// in the next one's stored strings.
class WasabiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure here makes gtest skip the test body, so no test runs against a component
    // that did not load.
    ASSERT_TRUE(host_.Load(QV_CNV_QUORVANE_PLUGIN, &error)) << error;
  }

  struct Infos {
    int result;
    MediaInfo info;
  };

  // Asks the component about a file held in memory. The flags in the returned info tell which
  // fields it filled in. Without a reader, info.reader stays null and the bytes are never offered.
  Infos GetInfos(const std::string& name, const std::vector<uint8_t>& bytes, bool withReader = true) {
    wasabi_host::FileReader reader;
    reader.table = &wasabi_host::kFileReaderTable;
    reader.bytes = bytes;
    Infos out;
    out.info.table = &wasabi_host::kMediaInfoTable;
    out.info.filename = name;
    out.info.reader = withReader ? &reader : nullptr;
    out.result = host_.GetInfos(&out.info);
    // The reader is a local of this function, so the copy handed back must not keep pointing at
    // it.
    out.info.reader = nullptr;
    return out;
  }

  // Every chunk up to the end (or `limit` chunks), concatenated.
  static std::vector<uint8_t> PlayAll(Playback* playback, size_t limit, int* chunks, int* lastResult) {
    std::vector<uint8_t> pcm;
    *chunks = 0;
    *lastResult = 1;
    // The result is tested only after its chunk has been appended, so a last chunk delivered
    // together with result 0 still counts. The limit is what stops a sound that loops without end.
    while (*lastResult == 1 && static_cast<size_t>(*chunks) < limit) {
      const Chunk chunk = playback->Next();
      *lastResult = chunk.result;
      if (!chunk.delivered) break;
      ++*chunks;
      pcm.insert(pcm.end(), chunk.data.begin(), chunk.data.end());
    }
    return pcm;
  }

  Host host_;
};

TEST_F(WasabiTest, CanConvertFromTheExtensionAfterTheLastSeparator) {
  // A dot inside a directory name does not count, only the last extension does, and case is
  // ignored. A name that is nothing but an extension, such as ".adp", is accepted.
  const struct {
    const char* name;
    int expected;
  } cases[] = {
      {"C:\\music\\bgm.PCM", 1}, {"track.8", 1},        {"/games/se/VOICE.Nwa", 1}, {".adp", 1},
      {"C:\\dir.pcm\\file", 0},  {"dir.pcm/file", 0},   {"noext", 0},               {"x.wav", 0},
      {"x.pcm.bak", 0},          {"x.", 0},             {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(host_.CanConvert(c.name), c.expected) << c.name;
  for (const char* ext : {"pcm", "8", "waf", "wpd", "mpf", "wdt", "kwf", "nwa", "px", "bw", "adp"}) {
    EXPECT_EQ(host_.CanConvert((std::string("a.") + ext).c_str()), 1) << ext;
  }
  void* converter = host_.NewConverter();
  // The -1 is what Send returns when a message goes unhandled, so 0 shows a real refusal: "PCM"
  // alone, without a file name, is not enough.
  EXPECT_EQ(wasabi_host::Send<int>(converter, wasabi_host::kCanConvertFrom, -1, static_cast<void*>(nullptr),
                                   static_cast<const char*>(nullptr), "PCM"),
            0);
  // Messages it does not handle leave the host its defaults.
  for (const int code : {80, 90, 110, 120, 130}) {
    EXPECT_EQ(wasabi_host::Send<int>(converter, code, -7, 0), -7) << code;
  }
  EXPECT_EQ(wasabi_host::Send<int>(host_.component(), 4242, -7), -7);
  EXPECT_EQ(host_.ReleaseConverter(converter), 1);
  EXPECT_EQ(host_.ReleaseConverter(converter), 0) << "given back already";
}

TEST_F(WasabiTest, RegistersTheElevenFileTypesInOrderAndOneConverter) {
  EXPECT_EQ(host_.version(), 7u);
  const char* const expected[] = {
      "\"*.pcm\" \"OKI-ADPCM/Circus-XPCM Files\"", "\"*.8\" \"Konami-Gungage-XA Files\"",
      "\"*.waf\" \"KID-WAF Files\"",               "\"*.wpd\" \"BasiL-WPD Files\"",
      "\"*.mpf\" \"TamaSoft-MPF Files\"",          "\"*.wdt\" \"StudioMiris-WDT Files\"",
      "\"*.kwf\" \"Hayashigumi-KWF Files\"",       "\"*.nwa\" \"VisualArts-NWA Files\"",
      "\"*.px\" \"jANIS-PX Files\"",               "\"*.bw\" \"CLOVER-BW Files\"",
      "\"*.adp\" \"AbogadoPowers-ADP Files\"",
  };
  ASSERT_EQ(host_.api().extensions.size(), 11u);
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(host_.api().extensions[i], std::string(expected[i]) + " family (none)");
  ASSERT_EQ(host_.api().services.size(), 1u);
  EXPECT_STREQ(wasabi_host::Send<const char*>(host_.factory(), wasabi_host::kServiceName, ""),
               "Quorvane to PCM converter v" QV_VERSION);
  EXPECT_STREQ(wasabi_host::Send<const char*>(host_.component(), wasabi_host::kGetName, ""), "Quorvane support");
  EXPECT_EQ(host_.LoopCount(), "2");
  // Unloading comes last because it empties the lists that the checks above read.
  host_.Unload();
  EXPECT_TRUE(host_.api().services.empty());
  EXPECT_TRUE(host_.api().cfgItems.empty());
}

TEST_F(WasabiTest, GetInfosReportsLengthTitleAndDescription) {
  // 16 bits at 8000 Hz mono: a bit rate of 16 times the sample rate.
  Infos got = GetInfos("C:\\music\\bgm.wav", WaveFile(1, 16, 8000, 8000));
  EXPECT_EQ(got.result, 0);
  EXPECT_TRUE(got.info.hasLength && got.info.hasTitle && got.info.hasInfo);
  EXPECT_EQ(got.info.length, 1000);
  EXPECT_EQ(got.info.title, "bgm.wav");
  EXPECT_EQ(got.info.info, "128kbps 16bit 8000hz mono");

  got = GetInfos("/sounds/8bit.wav", WaveFile(2, 8, 11025, 11025));
  // 2 channels of 8 bits at 11025 Hz make 176400 bits per second, shown as 176.
  EXPECT_EQ(got.info.info, "176kbps 8bit 11025hz stereo");
  EXPECT_EQ(got.info.title, "8bit.wav");

  // Two passes and the fade: 5000 + 63 (500 frames) + 250 (2000 frames).
  got = GetInfos("loop.wdt", WdtFile(8000, 4 * 1500, 4 * 500));
  EXPECT_EQ(got.info.length, 5313);

  // The call still answers 0 for unreadable bytes, so only the unset flags tell the host that
  // nothing was learnt.
  for (const auto& bad : {std::vector<uint8_t>(10, 0x55), std::vector<uint8_t>()}) {
    got = GetInfos("bad.pcm", bad);
    EXPECT_EQ(got.result, 0);
    EXPECT_FALSE(got.info.hasLength || got.info.hasTitle || got.info.hasInfo) << bad.size() << " bytes";
  }
  // The same bytes gave full information above, so the missing reader alone accounts for the empty
  // answer.
  got = GetInfos("noreader.wav", WaveFile(1, 16, 8000, 8000), false);
  EXPECT_FALSE(got.info.hasLength || got.info.hasTitle || got.info.hasInfo);
}

// The game's Gameexe.ini beside an NWA track gives it its loop: two passes
// and the fade in the length; an NWA of an unknown level does not open.
TEST_F(WasabiTest, NwaLoopsFromTheGamesFileBesideIt) {
  char folder[] = "/tmp/qv_wasabi_game_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_TRUE(kmp_test::WriteText(std::string(folder) + "/Gameexe.ini",
                                  "#DSTRACK = 00000000 - 99999999 - 00000500 = \"BGM01\" = \"\"\r\n"));
  Infos got = GetInfos(std::string(folder) + "/BGM01.nwa", kmp_test::NwaTrack(5));
  EXPECT_EQ(got.info.length, 5000 + 68 + 91);
  got = GetInfos(std::string(folder) + "/BGM01.nwa", kmp_test::NwaTrack(7));
  EXPECT_FALSE(got.info.hasLength);
  std::system((std::string("rm -rf '") + folder + "'").c_str());
}

TEST_F(WasabiTest, SeekWaitsForTheNextChunkAndIsAppliedOnce) {
  const std::vector<uint8_t> file = WaveFile(1, 16, 8000, 8000);
  Playback playback(&host_, "seek.wav", file);
  ASSERT_TRUE(playback.ok());
  EXPECT_EQ(playback.Seek(300), 0);
  const Chunk first = playback.Next();
  EXPECT_EQ(first.result, 1);
  ASSERT_EQ(first.data.size(), 4096u);
  // 300 ms at 8000 Hz is 2400 frames of 2 bytes, so the expected sound starts 4800 bytes after the
  // header.
  const auto at300ms = file.begin() + kWaveHeader + 2 * 2400;
  EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), at300ms));
  // Information about another file through the playing instance leaves the playback alone.
  wasabi_host::FileReader otherReader;
  otherReader.table = &wasabi_host::kFileReaderTable;
  otherReader.bytes = WaveFile(2, 16, 44100, 441);
  MediaInfo other;
  other.table = &wasabi_host::kMediaInfoTable;
  other.filename = "other.wav";
  other.reader = &otherReader;
  EXPECT_EQ(wasabi_host::Send<int>(playback.converter(), wasabi_host::kGetInfos, -1, static_cast<void*>(&other)), 0);
  // 441 frames at 44100 Hz last 10 ms, which shows that the answer describes the other file and
  // not the one playing.
  EXPECT_EQ(other.length, 10);
  const Chunk second = playback.Next();
  ASSERT_EQ(second.data.size(), 4096u);
  EXPECT_TRUE(std::equal(second.data.begin(), second.data.end(), at300ms + 4096)) << "the seek is not repeated";
  // Other notifications are answered and change nothing.
  EXPECT_EQ(wasabi_host::Send<int>(wasabi_host::Send<void*>(playback.converter(), wasabi_host::kGetCoreCallback, nullptr),
                                   wasabi_host::kCallbackNotify, -1, 500, 1234, 0),
            0);
  // Of the 16000 sound bytes, 16000 - 4800 - 8192 = 3008 are left here, so this chunk is shorter
  // than 4096 and the comparison runs over its own length.
  const Chunk third = playback.Next();
  EXPECT_TRUE(std::equal(third.data.begin(), third.data.end(), at300ms + 8192));
}

TEST_F(WasabiTest, ChunksCarryTheFormatAndTheLastShortOneEndsTheStream) {
  // A full chunk of 4096 bytes holds 1024 stereo 16-bit frames, so 1500 frames give one full chunk
  // and 476 frames more.
  const struct {
    uint32_t frames;
    std::vector<size_t> sizes;  // bytes of each chunk
    int resultOfLast;
  } cases[] = {
      {1500, {4096, 476 * 4}, 0},   // the short chunk is delivered and ends
      {2048, {4096, 4096}, 0},      // the call after two full chunks delivers nothing and ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::vector<uint8_t> file = WaveFile(2, 16, 22050, c.frames);
    Playback playback(&host_, "chunks.wav", file);
    std::vector<size_t> sizes;
    std::vector<uint8_t> pcm;
    int result = 1;
    while (result == 1) {
      const Chunk chunk = playback.Next();
      result = chunk.result;
      if (!chunk.delivered) break;
      EXPECT_EQ(chunk.type, "PCM");
      EXPECT_EQ(chunk.infos, (std::vector<std::pair<std::string, int>>{{"srate", 22050}, {"bps", 16}, {"nch", 2}}));
      sizes.push_back(chunk.data.size());
      pcm.insert(pcm.end(), chunk.data.begin(), chunk.data.end());
      // Only a full chunk with another expected after it must answer 1. The last expected one is
      // left to the check of the final result.
      if (chunk.data.size() == 4096 && sizes.size() < c.sizes.size()) {
        EXPECT_EQ(result, 1);
      }
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(result, c.resultOfLast);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + kWaveHeader));
    // The comparison above covers only the bytes received, so the size check is what catches sound
    // missing at the end.
    EXPECT_EQ(pcm.size(), file.size() - kWaveHeader);
  }
}

TEST_F(WasabiTest, LoopCountOneFadesWhileRunningIntoTheLoop) {
  // 1500 frames of intro and a 500-frame loop; the fade of 5 s is 40000 frames.
  const std::vector<uint8_t> file = WdtFile(8000, 4 * 1500, 4 * 500);
  const auto sound = file.begin() + kWdtLoopHeader;
  const auto loop = sound + 4 * 1500;
  EXPECT_EQ(host_.SetLoopCount("1"), 1);
  Playback playback(&host_, "loop.wdt", file);
  int chunks = 0;
  int result = 0;
  const std::vector<uint8_t> pcm = PlayAll(&playback, 1000, &chunks, &result);
  EXPECT_EQ(result, 0);
  // 1500 + 500 frames of one pass plus 40000 of fade. The test stops here on another size, since
  // the loops below index by these positions.
  ASSERT_EQ(pcm.size(), 4u * (2000 + 40000));
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 4 * 2000, sound)) << "one whole pass untouched";
  // The chunk of frames 1024..2047 straddles the fade start: its frames from
  // 2000 on are the loop's first frames at the first gain, 253/256.
  for (size_t sample = 0; sample < 2 * 48; ++sample) {
    const int16_t original = static_cast<int16_t>(loop[2 * sample] | (loop[2 * sample + 1] << 8));
    const size_t at = 4 * 2000 + 2 * sample;
    const int16_t faded = static_cast<int16_t>(pcm[at] | (pcm[at + 1] << 8));
    // The shift rounds downwards: 1000 becomes 253000 >> 8 = 988, and -100 becomes -25300 >> 8 =
    // -99, where a division would give -98.
    ASSERT_EQ(faded, (original * 253) >> 8) << sample;
  }
  // The last chunk is about 48 dB down: nothing above 1/128 of full scale.
  for (size_t at = pcm.size() - 4096; at < pcm.size(); at += 2) {
    const int16_t v = static_cast<int16_t>(pcm[at] | (pcm[at + 1] << 8));
    ASSERT_LE(v < 0 ? -v : v, 32768 / 128) << at;
  }
}

TEST_F(WasabiTest, LoopCountIsReadAsTextAndKeptByTheHost) {
  const std::vector<uint8_t> file = WdtFile(8000, 4 * 1500, 4 * 500);
  // Each pass after the first adds the 500-frame loop already rounded to 63 ms: "3" gives 5000 +
  // 250 + 2 * 63 = 5376, not 5375. Leading blanks and trailing letters are ignored, so " 1x" reads
  // as 1.
  const struct {
    const char* text;
    int lengthMs;
  } cases[] = {
      {"2", 5313}, {"1", 5250}, {"3", 5376}, {" 1x", 5250},
      {"abc", 250}, {"", 250}, {"0", 250}, {"-3", 250},  // 0, and negative counts taken as 0: the plain length
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_.SetLoopCount(c.text), 1);
    EXPECT_EQ(host_.LoopCount(), c.text);
    EXPECT_EQ(host_.api().privateStrings["loop count"], c.text);
    // The new count applies to the next request without loading the component again.
    EXPECT_EQ(GetInfos("loop.wdt", file).info.length, c.lengthMs) << '"' << c.text << '"';
  }
  {
    // Loops without end at 0: far past ten passes the sound still plays.
    Playback playback(&host_, "loop.wdt", file);
    int chunks = 0;
    int result = 0;
    // The count is still "-3" from the last case, taken as 0. 40 chunks are 40960 frames, which is
    // the intro and nearly 79 passes of the loop, and the result is still 1.
    EXPECT_EQ(PlayAll(&playback, 40, &chunks, &result).size(), 40u * 4096);
    EXPECT_EQ(result, 1);
  }

  // A host that kept a value hands it back at registration.
  Host again;
  // The value has to be in place before Load, because the component picks it up while it
  // registers.
  again.api().privateStrings["loop count"] = "7";
  std::string error;
  ASSERT_TRUE(again.Load(QV_CNV_QUORVANE_PLUGIN, &error)) << error;
  EXPECT_EQ(again.LoopCount(), "7");
}

}  // namespace
