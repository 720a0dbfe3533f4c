#include "wasabi/converter.h"

#include <new>

#include "core/game_loop.h"
#include "loopfade/loopfade.h"
#include "loopfade/output_plan.h"
#include "platform/windows_api.h"
#include "wasabi/sdk/messages.h"
#include "wasabi/wasabi_reader_stream.h"

namespace {

constexpr double kFadeSeconds = 5;

// The part of a path after its last '\' or '/'. The walk goes character by
// character in the ANSI code page, so a double-byte trail byte is no separator.
const char* AfterLastSeparator(const char* path) {
  // The result points into the given path. "C:\a/b.c" gives "b.c", a path without separators comes
  // back whole, and one ending in a separator gives an empty string. Null is not accepted, so
  // callers test for it first.
  const char* start = path;
  for (const char* p = path; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/') start = p + 1;
  }
  return start;
}

// The chunk information handed to the host with each chunk; the host owns it
// from then on and deletes it through slot 1.
class ChunkInfos final : public MsvcDeletable {
 public:
  WASABI_ENTRY int WASABI_THISCALL Dispatch(int message, void* retval, void** params, int paramCount) override {
    switch (message) {
      case kChunkInfosAddInfo:
        Add(DispatchParam<const char*>(params, paramCount, 0, nullptr), DispatchParam<int>(params, paramCount, 1, 0));
        return 1;
      case kChunkInfosGetInfo: {
        const int i = Find(DispatchParam<const char*>(params, paramCount, 0, nullptr));
        // An unknown name reads as 0, the same as an entry that holds 0.
        return DispatchResult(retval, i < 0 ? 0 : entries_[i].value);
      }
      case kChunkInfosEnumInfoName: {
        const int i = DispatchParam<int>(params, paramCount, 0, -1);
        // The name points into this object and dies with it. An index out of range gives an empty
        // string, not null.
        return DispatchResult<const char*>(retval, i >= 0 && i < count_ ? entries_[i].name : "");
      }
      case kChunkInfosEnumInfoValue: {
        const int i = DispatchParam<int>(params, paramCount, 0, -1);
        return DispatchResult(retval, i >= 0 && i < count_ ? entries_[i].value : 0);
      }
      case kChunkInfosGetNumInfos:
        return DispatchResult(retval, count_);
      default:
        return 0;
    }
  }

  // Follows the Microsoft deleting-destructor convention: bit 0 set destroys the object and frees
  // its memory, bit 0 clear only destroys it. After a delete the returned pointer is just an
  // address.
  WASABI_ENTRY void* WASABI_THISCALL MsvcDelete(unsigned flags) override {
    if ((flags & 1) != 0) {
      delete this;
    } else {
      this->~ChunkInfos();
    }
    return this;
  }

  // Names are copied, cut to what an entry holds; entries past the last are dropped.
  void Add(const char* name, int value) {
    // The ninth entry and later ones are ignored silently. Equal names are not merged; Find
    // returns the first.
    if (name == nullptr || count_ == kMaxEntries) return;
    Entry& entry = entries_[count_++];
    // The size includes the terminator, so at most 31 bytes of the name are kept.
    lstrcpynA(entry.name, name, sizeof entry.name);
    entry.value = value;
  }

 private:
  static constexpr int kMaxEntries = 8;
  struct Entry {
    char name[32];
    int value;
  };

  int Find(const char* name) const {
    if (name == nullptr) return -1;
    for (int i = 0; i < count_; ++i) {
      if (lstrcmpiA(entries_[i].name, name) == 0) return i;
    }
    return -1;
  }

  Entry entries_[kMaxEntries];
  int count_ = 0;
};

// Whether the chunk information can describe the sound's frames: whole bytes
// per sample, as the player reads "bps", and every chunk whole frames of them.
// The host takes any sample rate.
bool DescribableFormat(const Decoder* dec) {
  constexpr LayoutLimits kLimits = {0, 0xFFFFFFFFu, kChunkBytes, false};
  return CheckLayout(LayoutOf(dec), kLimits) == LayoutFault::kNone;
}

// Opens the sound of a media info into a Decoder and its LoopFade. On failure
// both stay null and nothing is left open. A sound whose frames the chunk
// information cannot describe is not opened: the player would take them for
// another layout.
bool OpenSound(Dispatchable* info, Decoder** decoder, LoopFade** loopFade) {
  Dispatchable* reader = DispatchCall<Dispatchable*>(info, kMediaInfoGetReader, nullptr);
  if (reader == nullptr) return false;
  const char* path = DispatchCall<const char*>(info, kMediaInfoGetFilename, nullptr);
  SoundStream* stream = CreateWasabiReaderStream(reader, path != nullptr ? AfterLastSeparator(path) : nullptr);
  if (stream == nullptr) return false;
  Decoder* dec = OpenDecoder(stream);
  stream->ops->Release(stream);  // the decoder holds the only reference now
  if (dec == nullptr) return false;
  if (!DescribableFormat(dec)) {
    CloseDecoder(dec);
    return false;
  }
  ApplyGameLoop(dec, path);
  LoopFade* controller = CreateLoopFade(dec);
  if (controller == nullptr) {
    CloseDecoder(dec);
    return false;
  }
  OutputSettings settings;
  settings.loops = GetLoopCountSetting();
  settings.fadeSeconds = kFadeSeconds;
  ApplyOutputPlan(controller, PlanOutput(dec, settings, GetTotalFrames(dec)));
  *decoder = dec;
  *loopFade = controller;
  return true;
}

// Reports length, title and description; the file is opened anew and nothing stays.
int GetInfos(Dispatchable* info) {
  Decoder* dec = nullptr;
  LoopFade* controller = nullptr;
  if (!OpenSound(info, &dec, &controller)) return 0;
  // The length comes from the LoopFade configured with the loop count and fade, not from the
  // decoder's own length.
  DispatchSend(info, kMediaInfoSetLength, static_cast<int>(GetLoopFadeLengthMs(controller)));
  DispatchSend(info, kMediaInfoSetTitle, GetBaseName(dec));
  char description[kDescriptionSize];
  FormatDescription(description, dec);
  DispatchSend(info, kMediaInfoSetInfo, static_cast<const char*>(description));
  DestroyLoopFade(controller);
  CloseDecoder(dec);
  return 0;
}

}  // namespace

bool HasQuorvaneExtension(const char* name) {
  if (name == nullptr) return false;
  // Only dots after the last separator count, so "a.b/c" has no extension. The last dot wins:
  // "x.y.z" gives "z".
  const char* dot = nullptr;
  for (const char* p = AfterLastSeparator(name); *p != '\0'; p = CharNextA(p)) {
    if (*p == '.') dot = p;
  }
  if (dot == nullptr) return false;
  for (const SoundFileType& type : kSoundFileTypes) {
    // The pattern is compared from its third character on, ignoring case. With a pattern such as
    // "*.abc", "X.ABC" matches and "x.abcd" does not.
    if (lstrcmpiA(dot + 1, type.pattern + 2) == 0) return true;
  }
  return false;
}

// The caller provides the room; GetInfos uses kDescriptionSize bytes. The bit rate is cut to whole
// thousands: 1411200 bit/s, 16 bits, 44100 Hz and two channels give "1411kbps 16bit 44100hz
// stereo".
void FormatDescription(char* out, const Decoder* dec) {
  wsprintfA(out, "%ikbps %ibit %ihz %s", GetBitRate(dec) / 1000, static_cast<int>(GetBitsPerSample(dec)),
            static_cast<int>(GetSampleRate(dec)), GetChannels(dec) == 2 ? "stereo" : "mono");
}

int ConverterCallback::Dispatch(int message, void* retval, void** params, int paramCount) {
  if (message != kCoreCallbackNotify) return 0;
  if (DispatchParam<int>(params, paramCount, 0, 0) == kNotifySeeked) {
    HostLockGuard guard(*lock_);
    *pendingSeek_ = DispatchParam<int>(params, paramCount, 1, -1);
  }
  return DispatchResult(retval, 0);
}

MediaConverter::~MediaConverter() {
  if (loopFade_ != nullptr) DestroyLoopFade(loopFade_);
  CloseDecoder(decoder_);
}

int MediaConverter::Dispatch(int message, void* retval, void** params, int paramCount) {
  switch (message) {
    case kConverterCanConvertFrom:
      return DispatchResult(retval, HasQuorvaneExtension(DispatchParam<const char*>(params, paramCount, 1, nullptr)) ? 1 : 0);
    case kConverterGetConverterTo:
      return DispatchResult<const char*>(retval, "PCM");
    case kConverterGetInfos:
      return DispatchResult(retval, GetInfos(DispatchParam<Dispatchable*>(params, paramCount, 0, nullptr)));
    case kConverterProcessData:
      return DispatchResult(retval, ProcessData(DispatchParam<Dispatchable*>(params, paramCount, 0, nullptr),
                                                DispatchParam<Dispatchable*>(params, paramCount, 1, nullptr)));
    case kConverterGetPosition:
      return DispatchResult(retval, -1);
    case kConverterGetLatency:
      return DispatchResult(retval, 0);
    case kConverterGetCoreCallback:
      return DispatchResult<Dispatchable*>(retval, &callback_);
    default:
      return 0;
  }
}

int MediaConverter::ProcessData(Dispatchable* info, Dispatchable* chunks) {
  HostLockGuard guard(lock_);
  if (chunks == nullptr) return 0;
  if (loopFade_ == nullptr && !OpenSound(info, &decoder_, &loopFade_)) return 0;
  if (pendingSeek_ != -1) {
    SeekToMs(decoder_, pendingSeek_);
    pendingSeek_ = -1;
  }
  const uint32_t blockAlign = GetBlockAlign(decoder_);
  const uint32_t frames = kChunkBytes / blockAlign;
  const uint32_t rendered = RenderWithFade(loopFade_, chunk_, frames);
  const uint32_t bytes = rendered * blockAlign;
  if (bytes == 0) return 0;
  ChunkInfos* infos = new (std::nothrow) ChunkInfos;
  if (infos == nullptr) return 0;
  infos->Add("srate", static_cast<int>(GetSampleRate(decoder_)));
  infos->Add("bps", static_cast<int>(GetBitsPerSample(decoder_)));
  infos->Add("nch", static_cast<int>(GetChannels(decoder_)));
  const char* type = "PCM";
  void* data = chunk_;
  int size = static_cast<int>(bytes);
  MsvcDeletable* handed = infos;
  void* args[] = {&type, &data, &size, &handed};
  int accepted = 0;
  // A list that does not take the chunk does not take its information either.
  if (chunks->Dispatch(kChunkListSetChunk, &accepted, args, 4) == 0) infos->MsvcDelete(1);
  return rendered < frames ? 0 : 1;
}
