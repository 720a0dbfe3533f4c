// The foobar2000 component, driven as the host drives it: foo_quorvane.so is
// loaded by path and reached through its export and the objects it returns,
// with the host's side of the interface from the harness.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "platform/byte_order.h"
#include "quorvane_version.h"
#include "tests/support/memory_stream.h"
#include "tests/support/sound_files.h"
#include "tools/hosts/fb2k/fb2k_host_side.h"
#include "tools/hosts/harness_files.h"

namespace {

using namespace fb2k_host;
using kmp_test::WaveFile;
using kmp_test::WdtFile;

constexpr unsigned kPlay = kOpenGetInfo | kOpenDecode;
constexpr unsigned kPlayOnce = kOpenGetInfo | kOpenDecode | kOpenNoLooping;
constexpr uint32_t kNoLimit = 1u << 24;

// A 16-bit stereo frame of the sound file's data, as the host receives it (value × 2^31).
int32_t StereoSample(const std::vector<uint8_t>& data, uint32_t frame, uint32_t channel) {
  const size_t at = static_cast<size_t>(frame) * 4 + channel * 2;
  return static_cast<int32_t>(static_cast<uint32_t>(ReadLE16(&data[at])) << 16);
}

class Fb2kComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadComponent(QV_FOO_QUORVANE_PLUGIN, &component_, &error)) << error;
  }
  void TearDown() override {
    if (component_.library != nullptr) dlclose(component_.library);
  }

  void* NewInput() {
    void* input = CreateService(component_.client, kInputGuid);
    EXPECT_NE(input, nullptr);
    return input;
  }

  // Opens `bytes` as the file `name` and keeps the input, reader and information.
  bool Open(const std::vector<uint8_t>& bytes, unsigned flags, const std::string& name = "file://C:\\game\\bgm.pcm") {
    input_ = NewInput();
    reader_.reset(new HostReader(bytes));
    info_.reset(new HostFileInfo(name));
    return input_ != nullptr && OpenInput(input_, reader_.get(), info_.get(), flags);
  }

  Fetched FetchAll() {
    Fetched fetched;
    fb2k_host::FetchAll(input_, kNoLimit, &fetched);
    EXPECT_FALSE(fetched.invalidChunk);
    EXPECT_EQ(fetched.last, 0) << "the end is 0, not a failure";
    EXPECT_LE(fetched.largestChunk, 4096u);
    return fetched;
  }

  // The input's last reference goes; the reader was never taken or dropped.
  void Close() {
    if (input_ == nullptr) return;
    EXPECT_EQ(ReleaseService(input_), 0);
    EXPECT_EQ(reader_->references, 1);
    input_ = nullptr;
  }

  Component component_;
  void* input_ = nullptr;
  std::unique_ptr<HostReader> reader_;
  std::unique_ptr<HostFileInfo> info_;
};

TEST_F(Fb2kComponentTest, RegistersAnInputAndAVersionAsTheHostReadsThem) {
  EXPECT_EQ(CallSlot<int>(component_.client, kGetVersion), 35);
  std::vector<Guid> guids;
  for (void* f = CallSlot<void*>(component_.client, kGetServiceList); f != nullptr; f = NextFactory(f)) {
    guids.push_back(FactoryGuid(f));
  }
  ASSERT_EQ(guids.size(), 2u);
  EXPECT_TRUE(guids[0] == kComponentVersionGuid);
  EXPECT_TRUE(guids[1] == kInputGuid);

  CallSlot<void>(component_.client, kSetLibraryPath, "C:\\fb2k\\components\\foo_quorvane.dll", "foo_quorvane.dll");
  void* version = CreateService(component_.client, kComponentVersionGuid);
  ASSERT_NE(version, nullptr);
  const std::pair<int, const char*> strings[] = {
      {kGetFileName, "foo_quorvane.dll"}, {kGetComponentName, "Quorvane decoder"}, {kGetComponentVersion, QV_VERSION},
      {kGetAboutMessage, ""}};
  for (const auto& expected : strings) {
    HostString out;
    out.text = "stale";
    CallSlot<void>(version, expected.first, static_cast<void*>(&out));
    EXPECT_EQ(out.text, expected.second) << "slot " << expected.first;
  }
  EXPECT_EQ(ReleaseService(version), 1) << "a static instance";

  // Each request gets its own input, counted from 1; it answers only to its own GUID.
  void* input = NewInput();
  void* other = NewInput();
  EXPECT_NE(input, other);
  EXPECT_EQ(CallSlot<void*>(input, kServiceQuery, &kUnknownGuid), nullptr);
  EXPECT_EQ(CallSlot<void*>(input, kServiceQuery, &kInputGuid), input);
  EXPECT_EQ(ReleaseService(input), 1);
  EXPECT_EQ(CallSlot<int>(input, kServiceAddRef), 2);
  EXPECT_EQ(ReleaseService(input), 1);
  EXPECT_EQ(ReleaseService(input), 0);
  EXPECT_EQ(ReleaseService(other), 0);
}

TEST_F(Fb2kComponentTest, FileNameCheckLooksAtTheExtensionOnly) {
  const struct {
    const char* path;
    const char* extension;
    bool ours;
  } cases[] = {
      {"C:\\music\\bgm01.Pcm", "Pcm", true}, {"track.8", "8", true},       {"voice.wav", "wav", false},
      {"a.waf", "WAF", true},                {"a.wpd", "wpd", true},       {"a.mpf", "Mpf", true},
      {"a.wdt", "wdt", true},                {"a.kwf", "kwf", true},       {"a.nwa", "NWA", true},
      {"a.px", "px", true},                  {"a.bw", "bW", true},         {"a.adp", "adp", true},
      {"C:\\x.wav\\noext", "", false},       {"a.pcmx", "pcmx", false},    {"a.pc", "pc", false},
      {"C:\\a.pcm\\b.ogg", "ogg", false},    {"bgm.pcm", nullptr, false},
  };
  void* input = NewInput();
  for (const auto& c : cases) {
    EXPECT_EQ(TestFilename(input, c.path, c.extension), c.ours) << c.path;
  }
  EXPECT_EQ(ReleaseService(input), 0);
}

TEST_F(Fb2kComponentTest, InformationIsWrittenInOrder) {
  ASSERT_TRUE(Open(WaveFile(2, 16, 22050, 22050), kPlay));
  EXPECT_EQ(info_->writes, (std::vector<std::string>{"length", "bitrate=705", "samplerate=22050", "channels=2",
                                                     "bitspersample=16", "codec=Raw-PCM"}));
  EXPECT_DOUBLE_EQ(info_->length, 1.0);
  Close();
  // Without the information flag nothing is written, and the track still plays.
  ASSERT_TRUE(Open(WaveFile(2, 16, 22050, 22050), kOpenDecode));
  EXPECT_TRUE(info_->writes.empty());
  EXPECT_EQ(FetchAll().frames, 22050u);
  Close();
}

TEST_F(Fb2kComponentTest, BitrateIsKilobitsRoundedDown) {
  // 8-bit mono at 240 Hz for 10 s, with 99 bytes after the data: 2499 bytes
  // in 10000 ms make a bit rate of 1999.
  std::vector<uint8_t> file = WaveFile(1, 8, 240, 2400);
  file.resize(file.size() + 99, 0);
  MemoryStream stream(file);
  Decoder* dec = OpenDecoder(stream.stream());
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(GetBitRate(dec), 1999);
  CloseDecoder(dec);

  ASSERT_TRUE(Open(file, kPlay));
  EXPECT_EQ(info_->Field("bitrate"), "1");
  Close();
}

TEST_F(Fb2kComponentTest, ALoopingSoundPlaysItsLoopTwiceThenFades) {
  // 10 s at 1000 Hz whose last 5 s loop.
  const std::vector<uint8_t> file = WdtFile(1000, 4 * 5000, 4 * 5000);
  const std::vector<uint8_t> data(file.begin() + 28, file.end());

  ASSERT_TRUE(Open(file, kPlay));
  EXPECT_DOUBLE_EQ(info_->length, 20.0);
  const Fetched looped = FetchAll();
  EXPECT_EQ(looped.frames, 20000u) << "20 s of audio";
  for (uint32_t frame = 0; frame < 15000; ++frame) {
    const uint32_t source = frame < 10000 ? frame : frame - 5000;  // then the loop region once more
    ASSERT_EQ(looped.samples[frame * 2], StereoSample(data, source, 0)) << frame;
    ASSERT_EQ(looped.samples[frame * 2 + 1], StereoSample(data, source, 1)) << frame;
  }
  // Frame 15000, the loop start once again, opens the fade inside the fetch
  // that starts at 12288: gain 253/256.
  const int32_t original = static_cast<int16_t>(ReadLE16(&data[5000 * 4]));
  EXPECT_EQ(looped.samples[15000 * 2], static_cast<int32_t>(static_cast<uint32_t>((original * 253) >> 8) << 16));
  Close();

  // The host's no-looping request: the plain length, and the end at totalFrames.
  ASSERT_TRUE(Open(file, kPlayOnce));
  EXPECT_DOUBLE_EQ(info_->length, 10.0);
  const Fetched once = FetchAll();
  ASSERT_EQ(once.frames, 10000u);
  for (uint32_t frame = 0; frame < 10000; ++frame) ASSERT_EQ(once.samples[frame * 2], StereoSample(data, frame, 0));
  Close();
}

TEST_F(Fb2kComponentTest, SeekTruncatesToWholeMilliseconds) {
  // 16-bit mono at 1000 Hz: a frame per millisecond, every frame different.
  const std::vector<uint8_t> file = WaveFile(1, 16, 1000, 3000);
  const struct {
    double seconds;
    uint32_t frame;
  } cases[] = {{1.9999, 1999}, {2.0, 2000}, {0.0009, 0}, {0.5, 500}};
  ASSERT_TRUE(Open(file, kPlayOnce));
  for (const auto& c : cases) {
    ASSERT_TRUE(SeekInput(input_, c.seconds));
    HostAudioChunk chunk;
    ASSERT_EQ(CallSlot<int>(input_, kRun, static_cast<void*>(&chunk)), 1);
    const int32_t expected = static_cast<int16_t>(ReadLE16(&file[44 + 2 * c.frame]));
    EXPECT_EQ(FixedPoint(chunk.data[0]), expected * 65536) << c.seconds;
    EXPECT_EQ(chunk.frames, 3000 - c.frame < 4096 ? 3000 - c.frame : 4096u);
  }
  // Past the end: the seek succeeds and the next fetch ends the track.
  EXPECT_TRUE(SeekInput(input_, 3600.0));
  EXPECT_EQ(FetchAll().frames, 0u);
  Close();
}

TEST_F(Fb2kComponentTest, SamplesReachTheHostAsFractionsOfFullScale) {
  const struct {
    uint32_t bits;
    std::vector<uint8_t> bytes;
    std::vector<double> samples;
  } cases[] = {
      {8, {0x00, 0x80, 0xFF, 0x7F}, {-1.0, 0.0, 127 / 128.0, -1 / 128.0}},
      {16, {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x01, 0x00}, {-1.0, 32767 / 32768.0, -1 / 32768.0, 1 / 32768.0}},
      {24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00},
       {-1.0, 8388607 / 8388608.0, -1 / 8388608.0, 256 / 8388608.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<uint8_t> file = WaveFile(1, c.bits, 8000, 64);
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + 44);
    ASSERT_TRUE(Open(file, kPlayOnce));
    HostAudioChunk chunk;
    ASSERT_EQ(CallSlot<int>(input_, kRun, static_cast<void*>(&chunk)), 1);
    EXPECT_EQ(chunk.sampleRate, 8000u);
    EXPECT_EQ(chunk.channels, 1u);
    ASSERT_EQ(chunk.frames, 64u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(chunk.data[i], c.samples[i]) << i;
    Close();
  }
  // A width the host's chunk cannot take is a failure, not silence.
  ASSERT_TRUE(Open(WaveFile(1, 12, 8000, 64), kPlayOnce));
  HostAudioChunk chunk;
  EXPECT_EQ(CallSlot<int>(input_, kRun, static_cast<void*>(&chunk)), -1);
  Close();
}

TEST_F(Fb2kComponentTest, FramesWiderThanAnyRealFormatAreFetchedFewAtATime) {
  // A header that claims 65535-byte mono frames: two frames per fetch, not
  // 4096 (a buffer of 256 MiB that nothing in the file justifies).
  std::vector<uint8_t> file = WaveFile(1, 16, 8000, 4 * 65535 / 2);
  file[0x20] = 0xFF;  // 0x20(2): blockAlign
  file[0x21] = 0xFF;
  ASSERT_TRUE(Open(file, kPlayOnce));
  HostAudioChunk chunk;
  ASSERT_EQ(CallSlot<int>(input_, kRun, static_cast<void*>(&chunk)), 1);
  EXPECT_EQ(chunk.data.size(), 2u * 65535 / 2);
  Close();
}

TEST_F(Fb2kComponentTest, AFailedOpenReportsNothing) {
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    bool seekable;
    bool lengthKnown;
  } cases[] = {
      {"a reader that cannot seek", WaveFile(1, 16, 8000, 100), false, true},
      {"a reader of unknown length", WaveFile(1, 16, 8000, 100), true, false},
      {"an empty file", {}, true, true},
      {"a header shorter than 64 bytes", std::vector<uint8_t>(63, 0x11), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    input_ = NewInput();
    reader_.reset(new HostReader(c.file));
    reader_->seekable = c.seekable;
    reader_->lengthKnown = c.lengthKnown;
    info_.reset(new HostFileInfo("file://C:\\game\\bgm.pcm"));
    EXPECT_FALSE(OpenInput(input_, reader_.get(), info_.get(), kPlay));
    EXPECT_TRUE(info_->writes.empty());
    HostAudioChunk chunk;
    EXPECT_EQ(CallSlot<int>(input_, kRun, static_cast<void*>(&chunk)), 0);
    EXPECT_FALSE(SeekInput(input_, 1.0));
    Close();
  }
}

// The game's Gameexe.ini beside an NWA track gives it its loop: two passes
// and the fade in the length the host is told.
TEST_F(Fb2kComponentTest, NwaLoopsFromTheGamesFileBesideIt) {
  char folder[] = "/tmp/qv_fb2k_game_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_TRUE(kmp_test::WriteText(std::string(folder) + "/Gameexe.ini",
                                  "#DSTRACK = 00000000 - 99999999 - 00000500 = \"BGM01\" = \"\"\r\n"));
  const std::vector<uint8_t> track = kmp_test::NwaTrack(5);
  ASSERT_TRUE(Open(track, kPlay, std::string("file://") + folder + "/BGM01.nwa"));
  // 5000 ms of fade, a loop of 1500 frames (68 ms) once more, 2000 frames (91 ms).
  EXPECT_DOUBLE_EQ(info_->length, 5.159);
  Close();
  ASSERT_TRUE(Open(track, kPlay, std::string("file://") + folder + "/BGM02.nwa"));
  EXPECT_DOUBLE_EQ(info_->length, 0.091);
  Close();
  std::system((std::string("rm -rf '") + folder + "'").c_str());
}

// Every bundled sample, played once through the component, is the core's
// own decoding of the file, converted as the host receives it.
TEST_F(Fb2kComponentTest, EverySamplePlaysAsTheCoreDecodesIt) {
  const std::string dir = std::string(QV_SOURCE_DIR) + "/samples/";
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.' && entry->d_type == DT_REG) names.push_back(entry->d_name);
  }
  closedir(listing);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadWholeFile((dir + name).c_str(), &file));

    MemoryStream stream(file, name);
    Decoder* dec = OpenDecoder(stream.stream());
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(GetBitsPerSample(dec), 16u);
    std::vector<uint8_t> pcm(static_cast<size_t>(GetTotalFrames(dec)) * GetBlockAlign(dec));
    const uint32_t frames = RenderFrames(dec, pcm.data(), GetTotalFrames(dec));
    const uint32_t channels = GetChannels(dec);
    CloseDecoder(dec);

    ASSERT_TRUE(Open(file, kPlayOnce, "file://" + name));
    EXPECT_EQ(info_->Field("channels"), std::to_string(channels));
    const Fetched fetched = FetchAll();
    ASSERT_EQ(fetched.frames, frames);
    for (size_t i = 0; i < static_cast<size_t>(frames) * channels; ++i) {
      ASSERT_EQ(fetched.samples[i], static_cast<int32_t>(ReadLE16(&pcm[2 * i]) << 16)) << i;
    }
    Close();
  }
}

}  // namespace
