// The KbMedia Player plug-in: the module record and its four callbacks. The
// handle the host holds is the Decoder itself.
#include "core/decoder.h"
#include "core/game_loop.h"
#include "kmp/kmp_file_stream.h"
#include "kmp/kmp_module.h"
#include "platform/windows_api.h"
#include "quorvane_version.h"

namespace {

// Frames per render call the host is asked for.
constexpr uint32_t kRenderUnitFrames = 1024;

KmpHandle WINAPI KmpOpen(const char* fileName, KmpSoundInfo* info) {
  if (fileName == nullptr || fileName[0] == '\0' || info == nullptr) return nullptr;
  SoundStream* stream = CreateFileStream(fileName);
  if (stream == nullptr) return nullptr;
  Decoder* dec = OpenDecoder(stream);
  stream->ops->Release(stream);  // the decoder holds the only reference now
  if (dec == nullptr) return nullptr;
  ApplyGameLoop(dec, fileName);
  info->sampleRate = GetSampleRate(dec);
  info->channels = GetChannels(dec);
  info->bitsPerSample = GetBitsPerSample(dec);
  info->lengthMs = static_cast<uint32_t>(GetLengthMs(dec));
  info->seekable = 1;
  info->unitRender = GetBlockAlign(dec) * kRenderUnitFrames;
  info->loop = GetLoopFrames(dec) != 0 ? 1 : 0;
  info->reserved = 0;
  // Every sound with a loop plays its intro once and then repeats the loop
  // for as long as the host keeps rendering.
  if (GetLoopFrames(dec) != 0) SetLoopEnabled(dec, 1);
  return dec;
}

void WINAPI KmpClose(KmpHandle handle) {
  if (handle != nullptr) CloseDecoder(static_cast<Decoder*>(handle));
}

uint32_t WINAPI KmpRender(KmpHandle handle, uint8_t* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return 0;
  Decoder* dec = static_cast<Decoder*>(handle);
  const uint32_t blockAlign = GetBlockAlign(dec);  // never 0: the open rejects such a header
  return RenderFrames(dec, buffer, size / blockAlign) * blockAlign;
}

// The host asks that playback start at the position or before it, never
// after: the seek goes to the frame at or before `ms` and returns where that
// frame starts, to the nearest millisecond (which cannot pass `ms`). A sound
// without a loop stops at its end; a looping sound's timeline runs on
// through the loop, so any position asked for is one it plays.
uint32_t WINAPI KmpSetPosition(KmpHandle handle, uint32_t ms) {
  if (handle == nullptr) return 0;
  Decoder* dec = static_cast<Decoder*>(handle);
  const uint64_t rate = GetSampleRate(dec);
  const uint64_t exact = uint64_t{ms} * rate / 1000;
  const uint32_t frame = exact > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(exact);
  SeekToFrame(dec, frame);
  if (GetLoopFrames(dec) == 0 && frame > GetTotalFrames(dec)) {
    // Past the end: the length, and never a position after the one asked
    // (a rate past 31 bits leaves the length in milliseconds meaningless).
    const uint32_t lengthMs = static_cast<uint32_t>(GetLengthMs(dec));
    return lengthMs < ms ? lengthMs : ms;
  }
  if (rate == 0) return 0;  // a sound without a rate has only its first frame to stand on
  return static_cast<uint32_t>((uint64_t{frame} * 1000 + rate / 2) / rate);
}

// The core's file types as the host wants them: ".pcm" and so on, then null.
struct ExtensionList {
  const char* items[kSoundFileTypeCount + 1];
};

constexpr ExtensionList MakeExtensionList() {
  ExtensionList list{};
  for (uint32_t i = 0; i < kSoundFileTypeCount; ++i) list.items[i] = kSoundFileTypes[i].pattern + 1;
  return list;
}

constexpr ExtensionList kExtensions = MakeExtensionList();

constexpr KmpModule kModule = {
    100,                      // the interface version the host expects
    QV_VERSION_NUMBER,        // 14, shown by the host as 0.14
    "<?>",
    "Quorvane plugin v" QV_VERSION,
    kExtensions.items,
    1,                        // every handle is independent
    nullptr,
    nullptr,
    KmpOpen,
    nullptr,
    KmpClose,
    KmpRender,
    KmpSetPosition,
};

}  // namespace

QV_EXPORT const KmpModule* WINAPI kmp_GetTestModule(void) { return &kModule; }

// No thread notifications: the plug-in keeps no per-thread state.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(static_cast<HMODULE>(instance));
  return TRUE;
}
