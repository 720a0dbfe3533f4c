// The KbMedia module as the player drives it: the plug-in loaded by path and
// reached through kmp_GetTestModule, a file of fuzzed bytes opened by name,
// and a fuzzed sequence of renders of any size, seeks to any position,
// reopens, a second sound open at once and calls with null handles. A render
// that writes past its buffer or returns more than asked, a position other
// than the one reached, or a file left open is a finding.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/common/front_end_fuzz.h"
#include "fuzz/common/scratch_file.h"
#include "kmp/kmp_module.h"
#include "tools/hosts/plugin_library.h"
#include "tools/hosts/soak/soak.h"

namespace {

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;
// The harness asks for at most this much per call, whatever the render unit.
constexpr uint32_t kMaxCallBytes = 1u << 20;
constexpr int kMaxRenderCalls = 256;

// Operations, by the script byte modulo their count.
enum Op : uint8_t {
  kOpRender,
  kOpSeek,
  kOpSeekEdge,
  kOpReopen,
  kOpSecond,
  kOpNullCalls,
  kOpRenderToEnd,
  kOpBadOpens,
  kOpCount
};

// Play it through, seek to a few seconds and back to the start, play on.
const uint8_t kPlainSession[] = {kOpRenderToEnd,
                                 kOpSeek,
                                 0x40,
                                 0x00,
                                 kOpRender,
                                 0,
                                 0,
                                 3,
                                 kOpSeekEdge,
                                 2,
                                 kOpRender,
                                 0x01,
                                 0x10,
                                 2,
                                 kOpSeek,
                                 0,
                                 0,
                                 kOpRenderToEnd,
                                 kOpSecond,
                                 kOpRender,
                                 0,
                                 0,
                                 1,
                                 kOpSecond};

const KmpModule* Module() {
  static const KmpModule* module = [] {
    void* library = LoadPlugin(QV_QUORVANE_PLUGIN);
    if (library == nullptr) __builtin_trap();
    const auto get = reinterpret_cast<KmpGetTestModuleFn>(FindExport(library, KMP_GET_TEST_MODULE_NAME));
    if (get == nullptr) __builtin_trap();
    return get();
  }();
  return module;
}

struct Sound {
  KmpHandle handle = nullptr;
  KmpSoundInfo info = {};
};

struct Session {
  const KmpModule* module;
  std::string path;
  Sound sound;
  Sound second;
  std::vector<uint8_t> buffer;
  int calls = 0;
};

void Open(Session* s, Sound* sound) {
  if (sound->handle != nullptr) s->module->Close(sound->handle);
  std::memset(&sound->info, 0xEE, sizeof sound->info);
  sound->handle = s->module->Open(s->path.c_str(), &sound->info);
  if (sound->handle == nullptr) return;
  const KmpSoundInfo& info = sound->info;
  // The render unit is 1024 whole frames; the flags are 0 or 1.
  if (info.unitRender == 0 || info.unitRender % 1024 != 0 || info.seekable != 1 || info.loop > 1 ||
      info.reserved != 0) {
    __builtin_trap();
  }
}

void Close(Session* s, Sound* sound) {
  if (sound->handle != nullptr) s->module->Close(sound->handle);
  sound->handle = nullptr;
}

// One render call of `size` bytes; false when the sound came back short.
bool RenderOnce(Session* s, Sound* sound, uint32_t size) {
  if (sound->handle == nullptr || s->calls >= kMaxRenderCalls) return false;
  ++s->calls;
  if (s->buffer.size() < size + kGuardBytes) s->buffer.resize(size + kGuardBytes);
  std::memset(s->buffer.data() + size, kGuardByte, kGuardBytes);
  const uint32_t got = s->module->Render(sound->handle, s->buffer.data(), size);
  const uint32_t frameBytes = sound->info.unitRender / 1024;
  if (got > size || got % frameBytes != 0) __builtin_trap();
  for (size_t i = size; i < size + kGuardBytes; ++i) {
    if (s->buffer[i] != kGuardByte) __builtin_trap();
  }
  return got == size - size % frameBytes;
}

uint32_t CallSize(const Sound& sound, uint32_t asked) {
  const uint32_t size = asked != 0 ? asked : sound.info.unitRender;
  return size < kMaxCallBytes ? size : kMaxCallBytes;
}

// The answer is the position reached: a sound without a loop stops at its
// end; otherwise the start of the frame at or before the position asked, so
// never after it and less than one frame (and the millisecond's rounding)
// before, unless that frame lies past the 32-bit frame count.
void Seek(Session* s, uint32_t ms) {
  if (s->sound.handle == nullptr) return;
  const KmpSoundInfo& info = s->sound.info;
  const uint32_t asked = info.loop == 0 && ms > info.lengthMs ? info.lengthMs : ms;
  const uint32_t answer = s->module->SetPosition(s->sound.handle, ms);
  if (answer > asked) __builtin_trap();
  const bool countable = uint64_t{asked} * info.sampleRate / 1000 < 0xFFFFFFFFu;
  if (countable && info.sampleRate != 0 && asked - answer > 1000 / info.sampleRate + 1) __builtin_trap();
}

void Step(Session* s, front_end_fuzz::Script* script, uint8_t op) {
  const uint32_t length = s->sound.handle != nullptr ? s->sound.info.lengthMs : 0;
  switch (op % kOpCount) {
    case kOpRender: {
      const uint32_t size = CallSize(s->sound, script->U16());
      for (uint32_t i = 0, n = 1 + script->Byte() % 8; i < n && RenderOnce(s, &s->sound, size); ++i) {
      }
      break;
    }
    case kOpSeek:
      Seek(s, script->U16() * 16);
      break;
    case kOpSeekEdge: {
      const uint32_t edges[] = {0, length, length - 1, length + 1, length / 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
      Seek(s, edges[script->Byte() % 8]);
      break;
    }
    case kOpReopen:
      Open(s, &s->sound);
      break;
    case kOpSecond:
      // A second sound of the same file, open at the same time (the module is reentrant).
      if (s->second.handle == nullptr) {
        Open(s, &s->second);
        RenderOnce(s, &s->second, CallSize(s->second, 0));
      } else {
        Close(s, &s->second);
      }
      break;
    case kOpNullCalls:
      if (s->module->Render(nullptr, s->buffer.data(), 4096) != 0 || s->module->SetPosition(nullptr, 1000) != 0) {
        __builtin_trap();
      }
      s->module->Close(nullptr);
      if (s->sound.handle != nullptr && s->module->Render(s->sound.handle, nullptr, 4096) != 0) __builtin_trap();
      break;
    case kOpRenderToEnd: {
      const uint32_t size = CallSize(s->sound, 0);
      for (int i = 0; i < 64 && RenderOnce(s, &s->sound, size); ++i) {
      }
      break;
    }
    case kOpBadOpens: {
      KmpSoundInfo info;
      if (s->module->Open("", &info) != nullptr || s->module->Open(nullptr, &info) != nullptr ||
          s->module->Open(s->path.c_str(), nullptr) != nullptr) {
        __builtin_trap();
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  front_end_fuzz::Script script(data, size, kPlainSession, sizeof kPlainSession);
  static const std::string path = fuzz_scratch::ScratchPath("sound.pcm");
  if (!fuzz_scratch::WriteScratch(path, script.file(), script.fileSize())) return 0;
  const long descriptors = soak::OpenFileDescriptors();
  Session session;
  session.module = Module();
  session.path = path;
  session.buffer.resize(4096 + kGuardBytes);
  Open(&session, &session.sound);
  uint8_t op;
  while (script.Next(&op)) Step(&session, &script, op);
  Close(&session, &session.sound);
  Close(&session, &session.second);
  if (soak::OpenFileDescriptors() != descriptors) __builtin_trap();
  return 0;
}
