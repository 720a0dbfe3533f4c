// The front ends' own byte sources made to fail: every read, seek and size
// query of the KbMedia file stream, and of the foobar2000 and Winamp 3 host
// readers under their adapters, fails one at a time while each sample opens,
// plays, seeks back and forth and plays on. The open fails or the sound plays
// no more than without the failure, every file and reference is given back,
// and (in the sanitizer build) nothing leaks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kmp/kmp_module.h"
#include "platform/test_hooks.h"
#include "tests/robustness/sample_sounds.h"
#include "tests/support/sound_files.h"
#include "tools/hosts/fb2k/fb2k_host_side.h"
#include "tools/hosts/soak/soak.h"
#include "tools/hosts/wasabi/wasabi_host.h"

// The KbMedia module is linked in, so that the platform layer's hooks reach its file stream.
extern "C" const KmpModule* WINAPI kmp_GetTestModule(void);

namespace {

enum Call { kRead, kSeek, kSize, kCallKinds };
const char* const kCallNames[kCallKinds] = {"read", "seek", "size query"};

// Which call fails: the nth of its kind (from 1); n = 0 fails none.
struct Injection {
  Call call;
  uint64_t n;
};

// A play-through, a seek to the middle and what follows, a seek to the start
// and what follows: the frames of each part.
constexpr int kParts = 3;

struct Outcome {
  bool opened = false;
  uint64_t frames[kParts] = {};
  uint64_t calls[kCallKinds] = {};
};

// Renders in a player's calls, never without end: a looping sound loops on.
constexpr int kMaxRenderCalls = 64;

// ---- KbMedia: the platform layer fails the file calls of the stream ----

uint64_t RenderKmp(const KmpModule* module, KmpHandle handle, std::vector<uint8_t>* buffer, uint32_t unit) {
  uint64_t bytes = 0;
  for (int i = 0; i < kMaxRenderCalls; ++i) {
    const uint32_t got = module->Render(handle, buffer->data(), unit);
    bytes += got;
    if (got < unit) break;
  }
  return bytes / (unit / 1024);
}

Outcome PlayKmp(const std::string& path, Injection fail) {
  qv_test::ResetHooks();
  if (fail.call == kRead) qv_test::FailFileRead(fail.n);
  if (fail.call == kSeek) qv_test::FailFileSeek(fail.n);
  if (fail.call == kSize) qv_test::FailFileSize(fail.n);
  const KmpModule* module = kmp_GetTestModule();
  KmpSoundInfo info;
  Outcome outcome;
  const KmpHandle handle = module->Open(path.c_str(), &info);
  if (handle != nullptr) {
    outcome.opened = true;
    std::vector<uint8_t> buffer(info.unitRender);
    outcome.frames[0] = RenderKmp(module, handle, &buffer, info.unitRender);
    module->SetPosition(handle, info.lengthMs / 2);
    outcome.frames[1] = RenderKmp(module, handle, &buffer, info.unitRender);
    module->SetPosition(handle, 0);
    outcome.frames[2] = RenderKmp(module, handle, &buffer, info.unitRender);
    module->Close(handle);
  }
  outcome.calls[kRead] = qv_test::FileReadCount();
  outcome.calls[kSeek] = qv_test::FileSeekCount();
  outcome.calls[kSize] = qv_test::FileSizeCount();
  qv_test::ResetHooks();
  return outcome;
}

// ---- the host readers of foobar2000 and Winamp 3, failing on request ----

struct ReaderFaults {
  Injection fail = {kRead, 0};
  uint64_t calls[kCallKinds] = {};
};
ReaderFaults faults;

bool Fires(Call call) {
  ++faults.calls[call];
  return faults.fail.call == call && faults.calls[call] == faults.fail.n;
}

void ArmReader(Injection fail) {
  faults = ReaderFaults();
  faults.fail = fail;
}

namespace fb2k_reader {
using fb2k_host::HostReader;
unsigned HOST_THISCALL Read(HostReader* self, void* buffer, unsigned length) {
  return Fires(kRead) ? 0 : HostReader::Read(self, buffer, length);
}
int64_t HOST_THISCALL GetLength(HostReader* self) { return Fires(kSize) ? -1 : HostReader::GetLength(self); }
bool HOST_THISCALL Seek(HostReader* self, int64_t position) {
  return Fires(kSeek) ? false : HostReader::Seek(self, position);
}

// The harness's reader with its read, length and seek slots replaced.
std::vector<fb2k_host::Slot> FailingVtable() {
  std::vector<fb2k_host::Slot> slots(std::begin(HostReader::kVtable), std::end(HostReader::kVtable));
  slots[5] = fb2k_host::AsSlot(&Read);
  slots[7] = fb2k_host::AsSlot(&GetLength);
  slots[10] = fb2k_host::AsSlot(&Seek);
  return slots;
}
}  // namespace fb2k_reader

namespace wasabi_reader {
int HOST_THISCALL Dispatch(void* self, int message, void* retval, void** params, int paramCount) {
  const Call call = message == wasabi_host::kRead        ? kRead
                    : message == wasabi_host::kSeek      ? kSeek
                    : message == wasabi_host::kGetLength ? kSize
                                                         : kCallKinds;
  if (call != kCallKinds && Fires(call)) return wasabi_host::Result(retval, -1);
  return wasabi_host::FileReader::Dispatch(self, message, retval, params, paramCount);
}
constexpr wasabi_host::HostTable kFailingTable = {Dispatch, wasabi_host::NeverDeleted};
}  // namespace wasabi_reader

class FrontEndInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fb2k_host::LoadComponent(QV_FOO_QUORVANE_PLUGIN, &fb2k_, &error)) << error;
    ASSERT_TRUE(wasabi_.Load(QV_CNV_QUORVANE_PLUGIN, &error)) << error;
    fb2kVtable_ = fb2k_reader::FailingVtable();
    samples_ = SampleFiles();
    ASSERT_GE(samples_.size(), 3u);
  }
  void TearDown() override {
    wasabi_.Unload();
    if (fb2k_.library != nullptr) dlclose(fb2k_.library);
  }

  Outcome PlayFb2k(const std::vector<uint8_t>& bytes, Injection fail) {
    ArmReader(fail);
    Outcome outcome;
    void* input = fb2k_host::CreateService(fb2k_.client, fb2k_host::kInputGuid);
    EXPECT_NE(input, nullptr);
    if (input == nullptr) return outcome;
    fb2k_host::HostReader reader(bytes);
    reader.vtable = fb2kVtable_.data();
    fb2k_host::HostFileInfo info("file://C:\\game\\bgm.pcm");
    if (fb2k_host::OpenInput(input, &reader, &info, fb2k_host::kOpenGetInfo | fb2k_host::kOpenDecode)) {
      outcome.opened = true;
      const double positions[kParts] = {0, info.length / 2, 0};
      for (int part = 0; part < kParts; ++part) {
        if (part > 0) fb2k_host::SeekInput(input, positions[part]);
        fb2k_host::Fetched fetched;
        fb2k_host::FetchAll(input, 1u << 20, &fetched);
        EXPECT_FALSE(fetched.invalidChunk);
        outcome.frames[part] = fetched.frames;
      }
    }
    EXPECT_EQ(fb2k_host::ReleaseService(input), 0);
    EXPECT_EQ(reader.references, 1);
    std::memcpy(outcome.calls, faults.calls, sizeof outcome.calls);
    return outcome;
  }

  // Arms the reader's faults and asks for the information: the length reported, or 0.
  int WasabiLength(const std::vector<uint8_t>& bytes, Injection fail) {
    ArmReader(fail);
    wasabi_host::FileReader reader;
    reader.table = &wasabi_reader::kFailingTable;
    reader.bytes = bytes;
    wasabi_host::MediaInfo info;
    info.table = &wasabi_host::kMediaInfoTable;
    info.filename = "C:\\game\\bgm.pcm";
    info.reader = &reader;
    wasabi_.GetInfos(&info);
    return info.hasLength ? info.length : 0;
  }

  uint64_t PlayChunks(wasabi_host::Playback* playback) {
    uint64_t frames = 0;
    for (int i = 0; i < kMaxRenderCalls * 64; ++i) {
      const wasabi_host::Chunk chunk = playback->Next();
      if (chunk.delivered && chunk.infos.size() == 3) {
        const int frameBytes = chunk.infos[1].second / 8 * chunk.infos[2].second;
        EXPECT_GT(frameBytes, 0);
        if (frameBytes > 0) frames += chunk.data.size() / static_cast<size_t>(frameBytes);
      }
      if (chunk.result != 1) break;
    }
    return frames;
  }

  // The playlist's information request, then the playback; the seeks go
  // where the length of a clean request puts them.
  Outcome PlayWasabi(const std::vector<uint8_t>& bytes, Injection fail) {
    const int middle = WasabiLength(bytes, Injection{kRead, 0}) / 2;
    Outcome outcome;
    WasabiLength(bytes, fail);
    wasabi_host::Playback playback(&wasabi_, "C:\\game\\bgm.pcm", bytes);
    playback.reader()->table = &wasabi_reader::kFailingTable;
    const int positions[kParts] = {0, middle, 0};
    for (int part = 0; part < kParts; ++part) {
      if (part > 0) playback.Seek(positions[part]);
      outcome.frames[part] = PlayChunks(&playback);
    }
    outcome.opened = outcome.frames[0] > 0;
    std::memcpy(outcome.calls, faults.calls, sizeof outcome.calls);
    return outcome;
  }

  // Every call of every kind that a clean run makes, failed one at a time.
  template <typename Play>
  void FailEachCall(const char* frontEnd, size_t sample, Play play) {
    const Outcome clean = play(Injection{kRead, 0});
    ASSERT_TRUE(clean.opened) << frontEnd << ", sample " << sample;
    for (int kind = 0; kind < kCallKinds; ++kind) {
      const Call call = static_cast<Call>(kind);
      for (uint64_t n = 1; n <= clean.calls[call]; ++n) {
        const Outcome failed = play(Injection{call, n});
        // A seek whose reads fail may land early, at the start of its block,
        // and play from there; no part plays more than the whole sound did.
        for (int part = 0; part < kParts; ++part) {
          EXPECT_LE(failed.frames[part], clean.frames[0])
              << frontEnd << ", sample " << sample << ", " << kCallNames[call] << " " << n << ", part " << part;
        }
        // The size is asked for once, at open: without it nothing opens.
        if (call == kSize && frontEnd == std::string("KbMedia")) {
          EXPECT_FALSE(failed.opened) << frontEnd << ", sample " << sample;
        }
      }
    }
  }

  fb2k_host::Component fb2k_;
  wasabi_host::Host wasabi_;
  std::vector<fb2k_host::Slot> fb2kVtable_;
  std::vector<std::vector<uint8_t>> samples_;
};

TEST_F(FrontEndInjection, KbMediaFileStreamEveryReadSeekAndSizeQuery) {
  const std::string path = ::testing::TempDir() + "injection_kmp_" + std::to_string(getpid());
  for (size_t f = 0; f < samples_.size(); ++f) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(samples_[f].data(), 1, samples_[f].size(), out), samples_[f].size());
    std::fclose(out);
    const long descriptors = soak::OpenFileDescriptors();
    FailEachCall("KbMedia", f, [&](Injection fail) {
      const Outcome outcome = PlayKmp(path, fail);
      EXPECT_EQ(soak::OpenFileDescriptors(), descriptors) << "sample " << f << ": the file is left open";
      return outcome;
    });
  }
  std::remove(path.c_str());
}

TEST_F(FrontEndInjection, Foobar2000ReaderEveryReadSeekAndLengthQuery) {
  for (size_t f = 0; f < samples_.size(); ++f) {
    FailEachCall("foobar2000", f, [&](Injection fail) { return PlayFb2k(samples_[f], fail); });
  }
}

TEST_F(FrontEndInjection, Winamp3ReaderEveryReadSeekAndLengthQuery) {
  for (size_t f = 0; f < samples_.size(); ++f) {
    FailEachCall("Winamp 3", f, [&](Injection fail) { return PlayWasabi(samples_[f], fail); });
  }
}

// A seek that fails leaves the reader where it was: what follows must not be
// read from there as if it came from the offset asked for. Raw PCM longer
// than the core's input buffer shows it: the seek is a reader seek, and the
// next fetch needs new bytes.
TEST_F(FrontEndInjection, AfterAFailedSeekNothingIsReadFromTheWrongPlace) {
  const std::vector<uint8_t> wave = kmp_test::WaveFile(1, 16, 8000, 32000);  // 4 s, 64000 bytes
  void* input = fb2k_host::CreateService(fb2k_.client, fb2k_host::kInputGuid);
  ASSERT_NE(input, nullptr);
  fb2k_host::HostReader reader(wave);
  reader.vtable = fb2kVtable_.data();
  fb2k_host::HostFileInfo info("file://C:\\game\\ramp.wav");
  ArmReader(Injection{kSeek, 0});
  ASSERT_TRUE(fb2k_host::OpenInput(input, &reader, &info, fb2k_host::kOpenDecode | fb2k_host::kOpenNoLooping));
  ASSERT_TRUE(fb2k_host::SeekInput(input, 0.5));
  ArmReader(Injection{kSeek, 1});
  fb2k_host::SeekInput(input, 3.0);  // the reader's seek fails
  fb2k_host::Fetched after;
  fb2k_host::FetchAll(input, 1u << 20, &after);
  EXPECT_EQ(after.frames, 0u) << "the sound ends where its reader was lost";
  EXPECT_EQ(fb2k_host::ReleaseService(input), 0);
}

}  // namespace
