// The input object: opens a game sound over the host's reader, reports its
// information, and hands the host PCM through loop and fade.
#include "fb2k/fb2k_input.h"

#include <new>

#include "core/decoder.h"
#include "core/game_loop.h"
#include "fb2k/fb2k_reader_stream.h"
#include "fb2k/sdk/audio_chunk_fill.h"
#include "fb2k/sdk/utf8api.h"
#include "loopfade/loopfade.h"
#include "loopfade/output_plan.h"
#include "platform/host_lock.h"
#include "platform/windows_api.h"

namespace {

constexpr uint32_t kFetchFrames = 4096;
// The PCM buffer holds 4096 frames of any real format (6 channels of 32
// bits need 96 KiB). A header that claims wider frames gets fewer frames per
// fetch rather than a buffer its file cannot justify.
constexpr uint32_t kMaxFetchBytes = 4096 * 32;

constexpr uint32_t kDefaultLoops = 2;
constexpr double kDefaultFadeSeconds = 5;

char* AllocText(size_t bytes) { return static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes)); }

void FreeText(char* text) {
  if (text != nullptr) HeapFree(GetProcessHeap(), 0, text);
}

// The host's UTF-8 path in the system ANSI code page, in a new heap block;
// null when memory is short.
char* AnsiPath(const char* path) {
#if defined(_WIN32)
  const int wideCount = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (wideCount <= 0) return nullptr;
  WCHAR* wide = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(wideCount) * sizeof(WCHAR)));
  if (wide == nullptr) return nullptr;
  char* ansi = nullptr;
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, wideCount) == wideCount) {
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, wideCount, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) ansi = AllocText(static_cast<size_t>(bytes));
    if (ansi != nullptr && WideCharToMultiByte(CP_ACP, 0, wide, wideCount, ansi, bytes, nullptr, nullptr) != bytes) {
      FreeText(ansi);
      ansi = nullptr;
    }
  }
  HeapFree(GetProcessHeap(), 0, wide);
  return ansi;
#else
  // Paths are UTF-8, which is the system code page here.
  const size_t length = static_cast<size_t>(lstrlenA(path));
  char* copy = AllocText(length + 1);
  if (copy != nullptr) lstrcpynA(copy, path, static_cast<int>(length + 1));
  return copy;
#endif
}

// Decimal text of a 64-bit value; `out` holds at least 21 bytes.
void FormatDecimal(int64_t value, char* out) {
  char digits[20];
  int count = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

void SetInfoNumber(fb2k::file_info* info, const char* name, int64_t value) {
  char text[21];
  FormatDecimal(value, text);
  info->info_set(name, text);
}

// Seconds to milliseconds, truncated toward zero; out-of-range positions
// stop at the ends of the 32-bit range instead of being undefined.
int32_t SecondsToMs(double seconds) {
  const double ms = seconds * 1000.0;
  if (ms != ms) return 0;
  if (ms >= 2147483647.0) return INT32_MAX;
  if (ms <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(ms);
}

class Fb2kInput final : public fb2k::input {
 public:
  int FB2K_CALL service_release() override {
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<int>(count);
  }
  int FB2K_CALL service_add_ref() override { return static_cast<int>(InterlockedIncrement(&refCount_)); }
  fb2k::service_base* FB2K_CALL service_query(const fb2k::Guid& guid) override {
    if (!fb2k::SameGuid(guid, fb2k::kInputGuid)) return nullptr;
    service_add_ref();
    return this;
  }

  bool FB2K_CALL open(fb2k::reader* source, fb2k::file_info* info, unsigned flags) override;

  bool FB2K_CALL is_our_content_type(const char* /*url*/, const char* /*type*/) override { return false; }

  // The path is not examined: only the extension decides.
  bool FB2K_CALL test_filename(const char* /*fullPath*/, const char* extension) override {
    if (extension == nullptr) return false;
    // The core's file types, compared without the dot and ignoring case.
    for (const SoundFileType& type : kSoundFileTypes) {
      if (stricmp_utf8(extension, type.pattern + 2) == 0) return true;
    }
    return false;
  }

  int FB2K_CALL set_info(fb2k::reader* /*source*/, const fb2k::file_info* /*info*/) override {
    return fb2k::kSetInfoFailure;
  }
  bool FB2K_CALL needs_reader() override { return true; }
  int FB2K_CALL run(fb2k::audio_chunk* chunk) override;

  bool FB2K_CALL seek(double seconds) override {
    HostLockGuard guard(lock_);
    if (decoder_ == nullptr) return false;
    // The LoopFade reads the new position on the next fetch.
    SeekToMs(decoder_, SecondsToMs(seconds));
    return true;
  }

  bool FB2K_CALL can_seek() override { return true; }
  void FB2K_CALL abort() override {}
  bool FB2K_CALL get_dynamic_info(fb2k::file_info* /*out*/, double* /*timestampDelta*/,
                                  bool* /*trackChange*/) override {
    return false;
  }

  ~Fb2kInput() { CloseSound(); }

 private:
  void CloseSound() {
    if (loopFade_ != nullptr) DestroyLoopFade(loopFade_);
    loopFade_ = nullptr;
    CloseDecoder(decoder_);
    decoder_ = nullptr;
    if (pcm_ != nullptr) HeapFree(GetProcessHeap(), 0, pcm_);
    pcm_ = nullptr;
  }
  bool OpenSound(fb2k::reader* source, const char* name, unsigned flags);

  // Hosts seek from their own thread while run() decodes on the playback
  // thread: open, run and seek take turns on the decoder.
  HostLock lock_;
  uint8_t* pcm_ = nullptr;  // fetchFrames_ frames, allocated at open so that fetching allocates nothing
  uint32_t fetchFrames_ = 0;
  Decoder* decoder_ = nullptr;
  LoopFade* loopFade_ = nullptr;
  LONG refCount_ = 1;
};

bool Fb2kInput::OpenSound(fb2k::reader* source, const char* name, unsigned flags) {
  SoundStream* stream = CreateReaderStream(source, name);
  if (stream == nullptr) return false;
  decoder_ = OpenDecoder(stream);
  stream->ops->Release(stream);  // the decoder holds its own reference
  if (decoder_ == nullptr) return false;
  ApplyGameLoop(decoder_, name);
  loopFade_ = CreateLoopFade(decoder_);
  if (loopFade_ == nullptr) return false;
  const uint32_t blockAlign = GetBlockAlign(decoder_);  // never 0: the open rejects such a header
  fetchFrames_ = blockAlign <= kMaxFetchBytes / kFetchFrames ? kFetchFrames : kMaxFetchBytes / blockAlign;
  pcm_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, fetchFrames_ * blockAlign));
  if (pcm_ == nullptr) return false;
  OutputSettings settings;
  settings.loops = kDefaultLoops;
  settings.fadeSeconds = kDefaultFadeSeconds;
  settings.ignoreLoop = (flags & fb2k::kOpenFlagNoLooping) != 0;
  ApplyOutputPlan(loopFade_, PlanOutput(decoder_, settings, GetTotalFrames(decoder_)));
  return true;
}

bool Fb2kInput::open(fb2k::reader* source, fb2k::file_info* info, unsigned flags) {
  HostLockGuard guard(lock_);
  CloseSound();  // the host opens one file per object; a second open starts afresh
  if (info == nullptr) return false;
  const fb2k::playable_location* location = info->get_location();
  const char* path = location != nullptr ? location->get_path() : nullptr;
  char* name = AnsiPath(path != nullptr ? path : "");
  if (name == nullptr) return false;
  const bool opened = OpenSound(source, name, flags);
  FreeText(name);
  if (!opened) return false;
  if ((flags & fb2k::kOpenFlagGetInfo) != 0) {
    info->set_length(GetLoopFadeLengthMs(loopFade_) * 0.001);
    SetInfoNumber(info, "bitrate", GetBitRate(decoder_) / 1000);
    SetInfoNumber(info, "samplerate", GetSampleRate(decoder_));
    SetInfoNumber(info, "channels", GetChannels(decoder_));
    SetInfoNumber(info, "bitspersample", GetBitsPerSample(decoder_));
    const char* codec = GetCodecName(GetCodecId(decoder_));
    info->info_set("codec", codec != nullptr ? codec : "");
  }
  return true;
}

int Fb2kInput::run(fb2k::audio_chunk* chunk) {
  HostLockGuard guard(lock_);
  if (decoder_ == nullptr || loopFade_ == nullptr || pcm_ == nullptr || chunk == nullptr) return 0;
  const uint32_t frames = RenderWithFade(loopFade_, pcm_, fetchFrames_);
  if (frames == 0) return 0;
  const bool filled = fb2k::SetChunkFromPcm(chunk, pcm_, frames * GetBlockAlign(decoder_), GetSampleRate(decoder_),
                                            GetChannels(decoder_), GetBitsPerSample(decoder_));
  return filled ? 1 : -1;
}

}  // namespace

fb2k::service_base* CreateInput() { return new (std::nothrow) Fb2kInput(); }
