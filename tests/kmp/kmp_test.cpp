// The KbMedia module, driven as the host drives it: quorvane.so is loaded by
// path and reached through kmp_GetTestModule only. The file stream is also
// linked in directly, for what the host cannot see.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmp/kmp_file_stream.h"
#include "kmp/kmp_module.h"
#include "quorvane_version.h"
#include "tests/support/sound_files.h"

namespace {

using kmp_test::WaveFile;
using kmp_test::NwaTrack;
using kmp_test::WdtFile;

// Puts the process id in the name so that test processes running side by side don't write over
// each other's files. Within one process the same name gives the same path, so a later write
// replaces the earlier file.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "kmp_test_" + std::to_string(getpid()) + "_" + name;
}

// Returns the path even when the file could not be created. The failure is already recorded, and
// the caller's own check on opening the sound then decides whether its test goes on. Mode "wb"
// truncates, so a name can be reused with shorter contents and no old bytes remain at the end.
std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = TempPath(name);
  FILE* out = std::fopen(path.c_str(), "wb");
  EXPECT_NE(out, nullptr) << path;
  if (out == nullptr) return path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  std::fclose(out);
  return path;
}

// Counts directory entries, so the result includes "." and ".." and the descriptor that opendir
// itself holds while listing. That surplus is the same in every call, which makes the difference
// between two counts exact though a single count is not. Take the baseline before opening the
// sounds under test.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// Holds the loaded library and the record obtained from it. The record lives inside the library,
// so module_ and its function pointers are good only until TearDown unloads it, and a test closes
// its handles before it returns.
class KmpModuleTest : public ::testing::Test {
 protected:
  // Per test, so that a plug-in that does not load fails each test rather
  // than being reported as skipped.
  void SetUp() override {
    // RTLD_NOW resolves functions at load time, so a missing symbol fails here with a message
    // instead of at the first call. RTLD_LOCAL keeps the plug-in's symbols out of the global
    // scope, apart from the stream code linked into this test binary.
    library_ = dlopen(QV_QUORVANE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto get = reinterpret_cast<KmpGetTestModuleFn>(dlsym(library_, KMP_GET_TEST_MODULE_NAME));
    ASSERT_NE(get, nullptr);
    module_ = get();
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even after a fatal assertion in SetUp, so the library may never have been
    // loaded.
    if (library_ != nullptr) dlclose(library_);
  }

  KmpHandle Open(const std::string& path, KmpSoundInfo* info) { return module_->Open(path.c_str(), info); }

  // Renders in calls of `unit` bytes until `total` bytes or a short call.
  std::vector<uint8_t> Render(KmpHandle handle, uint32_t total, uint32_t unit, bool* ended) {
    // The last request is cut to what remains: for 160000 bytes in units of 4096 there are 39 full
    // calls and one of 256. A count below the request is the only sign of the end, so `ended`
    // stays false when the total is reached first, even if the sound stops exactly there.
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(unit);
    *ended = false;
    while (out.size() < total) {
      const uint32_t ask = std::min(unit, total - static_cast<uint32_t>(out.size()));
      const uint32_t n = module_->Render(handle, buffer.data(), ask);
      EXPECT_LE(n, ask);
      // The check above does not stop the test, so the count is limited again here to keep the
      // copy inside the buffer if a module reports too much.
      out.insert(out.end(), buffer.begin(), buffer.begin() + std::min(n, ask));
      if (n < ask) {
        *ended = true;
        break;
      }
    }
    return out;
  }

  void* library_ = nullptr;
  const KmpModule* module_ = nullptr;
};

TEST_F(KmpModuleTest, RecordAndExportsAreTheHostsView) {
  EXPECT_EQ(module_->interfaceVersion, 100u);
  // The host shows the number 14 as 0.14: it must read as the release number.
  char shown[32];
  // The last two digits are padded to keep their place: 14 prints as 0.14, and 105 would print as
  // 1.05.
  std::snprintf(shown, sizeof shown, "%u.%02u", module_->pluginVersion / 100, module_->pluginVersion % 100);
  EXPECT_STREQ(shown, QV_VERSION);
  EXPECT_STREQ(module_->copyright, "<?>");
  EXPECT_STREQ(module_->description, "Quorvane plugin v" QV_VERSION);
  std::vector<std::string> extensions;
  // The list has no count and ends at a null pointer. The comparison below covers the order as
  // well as the contents.
  for (const char* const* ext = module_->extensions; *ext != nullptr; ++ext) extensions.push_back(*ext);
  EXPECT_EQ(extensions, (std::vector<std::string>{".pcm", ".8", ".waf", ".wpd", ".mpf", ".wdt", ".kwf", ".nwa",
                                                  ".px", ".bw", ".adp"}));
  EXPECT_EQ(module_->reentrant, 1u);
  EXPECT_EQ(module_->Init, nullptr);
  EXPECT_EQ(module_->Deinit, nullptr);
  EXPECT_EQ(module_->OpenFromBuffer, nullptr);
  EXPECT_NE(module_->Open, nullptr);
  EXPECT_NE(module_->Close, nullptr);
  EXPECT_NE(module_->Render, nullptr);
  EXPECT_NE(module_->SetPosition, nullptr);
  // One static record, the only entry point.
  auto get = reinterpret_cast<KmpGetTestModuleFn>(dlsym(library_, KMP_GET_TEST_MODULE_NAME));
  EXPECT_EQ(get(), module_);
  // dlsym on a library handle also searches the libraries it depends on, so these names must not
  // be visible through those either.
  for (const char* hidden : {"KmpOpen", "KmpRender", "CreateFileStream", "OpenDecoder", "CreateFileA", "DllMain"}) {
    EXPECT_EQ(dlsym(library_, hidden), nullptr) << hidden;
  }
}

// The expected values are written in the order sampleRate, channels, bitsPerSample, lengthMs,
// seekable, unitRender, loop, reserved.
struct InfoCase {
  const char* what;
  std::vector<uint8_t> file;
  KmpSoundInfo expected;
};

TEST_F(KmpModuleTest, OpenFillsTheEightFields) {
  // The unit is 1024 frames in bytes, so 16-bit stereo gives 1024 * 4 = 4096. Lengths are rounded
  // to the nearest millisecond: 5513 frames at 11025 Hz are 500.05 ms, reported as 500, and 100
  // frames at 8000 Hz are 12.5 ms, reported as 13. In the looping case 4410 frames of intro give
  // 100 ms and 44100 frames of loop give 1000, together 1100.
  const InfoCase cases[] = {
      {"16-bit stereo: unit 4096", WaveFile(2, 16, 22050, 22050), {22050, 2, 16, 1000, 1, 4096, 0, 0}},
      {"16-bit mono: unit 2048", WaveFile(1, 16, 11025, 5513), {11025, 1, 16, 500, 1, 2048, 0, 0}},
      {"8-bit mono: unit 1024", WaveFile(1, 8, 8000, 100), {8000, 1, 8, 13, 1, 1024, 0, 0}},
      {"wdt0: no loop", WdtFile(44100, 4 * 4410, 0), {44100, 2, 16, 100, 1, 4096, 0, 0}},
      {"wdt1: loop, length intro plus one pass", WdtFile(44100, 4 * 4410, 4 * 44100), {44100, 2, 16, 1100, 1, 4096, 1, 0}},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteFile("info", c.file);
    KmpSoundInfo info;
    // Filling the record with a nonzero pattern shows whether Open writes each field. Without it,
    // a loop or reserved field left untouched could pass as zero by chance.
    std::memset(&info, 0xEE, sizeof info);
    KmpHandle handle = Open(path, &info);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(info.sampleRate, c.expected.sampleRate);
    EXPECT_EQ(info.channels, c.expected.channels);
    EXPECT_EQ(info.bitsPerSample, c.expected.bitsPerSample);
    EXPECT_EQ(info.lengthMs, c.expected.lengthMs);
    EXPECT_EQ(info.seekable, c.expected.seekable);
    EXPECT_EQ(info.unitRender, c.expected.unitRender);
    EXPECT_EQ(info.loop, c.expected.loop);
    EXPECT_EQ(info.reserved, c.expected.reserved);
    module_->Close(handle);
  }
}

TEST_F(KmpModuleTest, RenderCountsWholeFrames) {
  const std::string path = WriteFile("stereo.wav", WaveFile(2, 16, 22050, 4000));
  KmpSoundInfo info;
  KmpHandle handle = Open(path, &info);
  ASSERT_NE(handle, nullptr);
  // The fill value marks bytes that Render has not written, which the check at offset 4096 relies
  // on.
  std::vector<uint8_t> buffer(8192, 0xA5);
  // A frame is 4 bytes here, so a request for 4097 is rounded down to 1024 whole frames. The sound
  // has 16000 bytes, so neither this result nor the zero for 3 bytes comes from reaching its end.
  EXPECT_EQ(module_->Render(handle, buffer.data(), 4097), 4096u);
  EXPECT_EQ(buffer[4096], 0xA5) << "the byte past the whole frames is not touched";
  EXPECT_EQ(module_->Render(handle, buffer.data(), 3), 0u) << "less than a frame";
  // The stored bytes come out as they are, from the first frame on.
  const std::vector<uint8_t> file = WaveFile(2, 16, 22050, 4000);
  // A fresh handle starts at frame 0, while the first one has already moved on by 1024 frames.
  KmpHandle again = Open(path, &info);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(module_->Render(again, buffer.data(), 8192), 8192u);
  // The sample data starts after the 44-byte WAVE header.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.begin() + 44));
  module_->Close(again);
  module_->Close(handle);
}

TEST_F(KmpModuleTest, NonLoopingSoundEndsAndLoopingSoundNeverDoes) {
  // 1500 frames of intro and 2500 of loop; neither a multiple of the unit.
  const std::vector<uint8_t> looped = WdtFile(22050, 4 * 1500, 4 * 2500);
  const std::vector<uint8_t> plain = WdtFile(22050, 4 * 4000, 0);
  KmpSoundInfo info;
  bool ended = false;

  KmpHandle handle = Open(WriteFile("plain.wdt", plain), &info);
  ASSERT_NE(handle, nullptr);
  // The limit of 1 MiB is far above the 16000 bytes of the sound, so only its end can stop the
  // loop: three calls return 4096 bytes and the fourth returns 3712.
  std::vector<uint8_t> out = Render(handle, 1u << 20, info.unitRender, &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(out.size(), 4u * 4000);
  std::vector<uint8_t> buffer(info.unitRender);
  // The end lasts: a further call returns nothing and does not start the sound again.
  EXPECT_EQ(module_->Render(handle, buffer.data(), info.unitRender), 0u);
  module_->Close(handle);

  handle = Open(WriteFile("loop.wdt", looped), &info);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(info.loop, 1u);
  // Ten times the stored length is 40000 frames: the intro of 1500 and then 15.4 passes of the
  // loop. The run therefore crosses the loop's end many times and stops in the middle of a pass.
  out = Render(handle, 4 * 4000 * 10, info.unitRender, &ended);
  EXPECT_FALSE(ended);
  ASSERT_EQ(out.size(), 4u * 4000 * 10);
  // After intro and loop, the loop region again.
  const auto loopStart = looped.begin() + 28 + 4 * 1500;
  // Output frames 4000 to 6499 are the second pass. They must equal the 2500 stored loop frames,
  // which start in the file after the 28-byte header and the 1500 intro frames.
  EXPECT_TRUE(std::equal(out.begin() + 4 * 4000, out.begin() + 4 * 6500, loopStart));
  module_->Close(handle);
}

TEST_F(KmpModuleTest, SetPositionReturnsThePositionReached) {
  KmpSoundInfo info;
  KmpHandle handle = Open(WriteFile("seek.wav", WaveFile(2, 16, 22050, 22050)), &info);
  ASSERT_NE(handle, nullptr);
  std::vector<uint8_t> buffer(info.unitRender);
  // Past the end of a sound without a loop: playback stands at its end.
  EXPECT_EQ(module_->SetPosition(handle, 5000), 1000u);
  EXPECT_EQ(module_->Render(handle, buffer.data(), info.unitRender), 0u);
  // As a signed 32-bit number this value would be -1, a position before the start, so the answer
  // shows that it is handled as unsigned.
  EXPECT_EQ(module_->SetPosition(handle, 0xFFFFFFFFu), 1000u) << "beyond 2^31 ms too";
  EXPECT_EQ(module_->Render(handle, buffer.data(), info.unitRender), 0u);
  EXPECT_EQ(module_->SetPosition(handle, 1000), 1000u) << "exactly the end";
  // Back inside: frame 11025 onwards.
  EXPECT_EQ(module_->SetPosition(handle, 500), 500u);
  // Reaching the end does not finish the handle: after a seek back it renders again. Sixteen bytes
  // are four frames, enough to tell where playback resumed.
  ASSERT_EQ(module_->Render(handle, buffer.data(), 16), 16u);
  const std::vector<uint8_t> file = WaveFile(2, 16, 22050, 22050);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 16, file.begin() + 44 + 4 * 11025));
  // Never after the position asked: 10 ms is frame 220.5, so playback starts
  // at frame 220 (9.98 ms, answered as 10), not 221; likewise 30 ms at 661.
  for (const auto& [ms, frame] : {std::pair<uint32_t, uint32_t>{10, 220}, {30, 661}, {1, 22}}) {
    SCOPED_TRACE(ms);
    // The start frame is rounded down but the answer is rounded to the nearest millisecond. For 30
    // ms the exact position is frame 661.5, playback starts at 661, which is 29.98 ms, and the
    // answer is 30.
    EXPECT_EQ(module_->SetPosition(handle, ms), ms);
    ASSERT_EQ(module_->Render(handle, buffer.data(), 16), 16u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 16, file.begin() + 44 + 4 * frame));
  }
  module_->Close(handle);

  handle = Open(WriteFile("short.wav", WaveFile(1, 16, 8000, 800)), &info);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(module_->SetPosition(handle, 1000), 100u) << "a 100 ms sound";
  module_->Close(handle);

  // A looping sound plays on through its loop: every position is one it reaches.
  handle = Open(WriteFile("loop.wdt", WdtFile(22050, 4 * 1500, 4 * 2500)), &info);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(info.loop, 1u);
  // Intro and one pass last only about 181 ms, yet 5000 comes back unchanged, where the sound
  // without a loop was held to its length.
  EXPECT_EQ(module_->SetPosition(handle, 5000), 5000u);
  // The buffer was sized for the first sound of this test. It fits here because this sound is
  // 16-bit stereo too and has the same unit of 4096 bytes.
  EXPECT_EQ(module_->Render(handle, buffer.data(), info.unitRender), info.unitRender);
  module_->Close(handle);
}

// The game's Gameexe.ini beside an NWA track gives it its loop, which the
// host then repeats; an NWA at a level that is not decoded does not open,
// rather than play as headerless OKI ADPCM.
TEST_F(KmpModuleTest, NwaLoopsFromGameexeAndUnknownLevelsDoNotOpen) {
  // A directory of its own keeps Gameexe.ini away from the other tests' sounds in the shared
  // temporary directory. mkdir fails on an existing directory, so the test removes it at the end.
  const std::string dir = TempPath("game");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  };
  // The entry names BGM01, the track whose loop is checked below.
  const std::string ini = "#DSTRACK = 00000000 - 99999999 - 00000500 = \"BGM01\" = \"\"\r\n";
  write("Gameexe.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
  write("BGM01.nwa", NwaTrack(5));
  write("BGM02.nwa", NwaTrack(7));
  KmpSoundInfo info;
  KmpHandle handle = Open(dir + "/BGM01.nwa", &info);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(info.loop, 1u);
  bool ended = false;
  // Getting all 20000 bytes without a short call shows that the track really repeats, beyond the
  // loop flag reported by Open.
  EXPECT_EQ(Render(handle, 2 * 2000 * 5, info.unitRender, &ended).size(), 2u * 2000 * 5);
  EXPECT_FALSE(ended);
  module_->Close(handle);
  EXPECT_EQ(Open(dir + "/BGM02.nwa", &info), nullptr);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(KmpModuleTest, BadArgumentsAndUnopenableFilesGiveNull) {
  KmpSoundInfo info;
  const std::string good = WriteFile("good.wav", WaveFile(1, 16, 8000, 800));
  // The baseline is taken after the good file has been written and closed, and before the first
  // failing open, so a descriptor left behind by one of those opens would raise the later count.
  const int descriptors = OpenDescriptors();
  EXPECT_EQ(module_->Open(nullptr, &info), nullptr);
  EXPECT_EQ(module_->Open("", &info), nullptr);
  EXPECT_EQ(module_->Open(good.c_str(), nullptr), nullptr);
  EXPECT_EQ(Open(TempPath("missing"), &info), nullptr);
  EXPECT_EQ(Open(::testing::TempDir(), &info), nullptr) << "a directory";
  EXPECT_EQ(Open(WriteFile("short", std::vector<uint8_t>(63, 0)), &info), nullptr) << "too short for the probe";
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a failed open leaves no file open";

  std::vector<uint8_t> buffer(64);
  EXPECT_EQ(module_->Render(nullptr, buffer.data(), 64), 0u);
  EXPECT_EQ(module_->SetPosition(nullptr, 1000), 0u);
  module_->Close(nullptr);
  KmpHandle handle = Open(good, &info);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(module_->Render(handle, nullptr, 64), 0u);
  EXPECT_EQ(module_->Render(handle, buffer.data(), 64), 64u) << "the null buffer consumed nothing";
  module_->Close(handle);
}

TEST_F(KmpModuleTest, FileStaysOpenWhileTheSoundIsAndSoundsAreIndependent) {
  const std::string path = WriteFile("two.wav", WaveFile(2, 16, 22050, 3000));
  const int descriptors = OpenDescriptors();
  KmpSoundInfo info;
  KmpHandle first = Open(path, &info);
  KmpHandle second = Open(path, &info);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Two opens of the same path hold two descriptors, so the handles share no file position.
  EXPECT_EQ(OpenDescriptors(), descriptors + 2);
  std::vector<uint8_t> a(4096), b(4096);
  ASSERT_EQ(module_->Render(first, a.data(), 4096), 4096u);
  // The first sound is rendered twice so that `a` holds frames 1024 to 2047 while `b` gets frames
  // 0 to 1023. If the handles shared a position, `b` would continue after `a` instead.
  ASSERT_EQ(module_->Render(first, a.data(), 4096), 4096u);
  ASSERT_EQ(module_->Render(second, b.data(), 4096), 4096u);
  EXPECT_NE(a, b) << "the second sound starts at its own beginning";
  module_->Close(first);
  EXPECT_EQ(OpenDescriptors(), descriptors + 1);
  module_->Close(second);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// The stream itself: what the decoder sees of the file.
TEST(KmpFileStreamTest, KeepsTheNameAndReadsFromAnyOffset) {
  std::vector<uint8_t> bytes(5000);
  // Each byte is its offset modulo 256, so a value read back tells where it came from: offset 4990
  // holds 126.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const std::string path = WriteFile("stream", bytes);
  SoundStream* stream = CreateFileStream(path.c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->ops->GetSize(stream), 5000u);
  EXPECT_EQ(std::string(stream->ops->GetName(stream)), path);
  // AddRef returns the same object and adds a reference, which the next Release gives back. The
  // stream must survive that Release, since the creator's reference is held until the last one
  // below.
  EXPECT_EQ(stream->ops->AddRef(stream), stream);
  stream->ops->Release(stream);
  uint8_t buffer[16];
  stream->ops->Seek(stream, 4990);
  // Only 10 of the 5000 bytes lie beyond offset 4990, so the read is short. The next read returns
  // 0, and a seek to the start makes the stream readable again.
  EXPECT_EQ(stream->ops->Read(stream, buffer, 16), 10u);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(4990));
  EXPECT_EQ(stream->ops->Read(stream, buffer, 16), 0u);
  stream->ops->Seek(stream, 0);
  EXPECT_EQ(stream->ops->Read(stream, buffer, 4), 4u);
  EXPECT_EQ(buffer[3], 3);
  stream->ops->Release(stream);
  EXPECT_EQ(CreateFileStream(TempPath("missing").c_str()), nullptr);
}

TEST(KmpFileStreamTest, FileOfFourGibibytesOrMore) {
  const std::string path = TempPath("huge");
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  // Sparse: a marker beyond 2 GiB and a size just past 4 GiB.
  const off_t marker = 0x90000000;
  // The write alone would end the file at the marker, so ftruncate then extends it to 4 GiB plus
  // 16 bytes. The gaps take no disk space where the file system supports sparse files; where
  // either call fails, the test is skipped.
  const bool made = pwrite(fd, "MARK", 4, marker) == 4 && ftruncate(fd, 0x100000010LL) == 0;
  close(fd);
  if (!made) {
    unlink(path.c_str());
    GTEST_SKIP() << "no sparse file of 4 GiB here";
  }
  SoundStream* stream = CreateFileStream(path.c_str());
  ASSERT_NE(stream, nullptr);
  // A size that does not fit in 32 bits is reported as the largest value. Plain truncation would
  // give 16 and make the file look almost empty.
  EXPECT_EQ(stream->ops->GetSize(stream), 0xFFFFFFFFu);
  // An offset of 2 GiB or more is unsigned, not a step back from the start.
  char buffer[4] = {};
  stream->ops->Seek(stream, static_cast<uint32_t>(marker));
  EXPECT_EQ(stream->ops->Read(stream, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "MARK");
  stream->ops->Release(stream);
  unlink(path.c_str());
}

}  // namespace
