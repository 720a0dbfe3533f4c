// The media converter of the Winamp 3 component: one instance per playback,
// decoding a game sound chunk by chunk through its loop-and-fade controller.
#pragma once

#include <cstdint>

#include "core/decoder.h"
#include "platform/host_lock.h"
#include "wasabi/sdk/dispatchable.h"

struct LoopFade;

// Chunks are this many bytes at most (1024 frames of 16-bit stereo).
constexpr uint32_t kChunkBytes = 4096;

// The "loop count" setting as the converter uses it; the component provides it.
uint32_t GetLoopCountSetting();

// 1 when the extension of `name` (after its last '.', with no separator after
// that dot) is one of the core's file types, ignoring case.
bool HasQuorvaneExtension(const char* name);

// The one-line description "<kbps>kbps <bits>bit <rate>hz mono|stereo" into
// `out`, which holds kDescriptionSize bytes.
constexpr uint32_t kDescriptionSize = 64;
void FormatDescription(char* out, const Decoder* dec);

// The CoreCallback side of a converter: it answers every notification with 0
// and keeps the position of a seek for the next chunk. Seeks arrive on the
// host's threads while a chunk is made: the converter's lock orders them.
class ConverterCallback final : public Dispatchable {
 public:
  ConverterCallback(HostLock* lock, int32_t* pendingSeek) : lock_(lock), pendingSeek_(pendingSeek) {}
  WASABI_ENTRY int WASABI_THISCALL Dispatch(int message, void* retval, void** params, int paramCount) override;

 private:
  HostLock* lock_;
  int32_t* pendingSeek_;
};

class MediaConverter final : public Dispatchable {
 public:
  MediaConverter() : callback_(&lock_, &pendingSeek_) {}
  ~MediaConverter();
  MediaConverter(const MediaConverter&) = delete;
  MediaConverter& operator=(const MediaConverter&) = delete;

  WASABI_ENTRY int WASABI_THISCALL Dispatch(int message, void* retval, void** params, int paramCount) override;

  MediaConverter* next = nullptr;  // the factory's list of live instances

 private:
  int ProcessData(Dispatchable* info, Dispatchable* chunks);

  HostLock lock_;  // one chunk or one seek notification at a time
  int32_t pendingSeek_ = -1;  // ms to seek to before the next chunk; -1 = none
  Decoder* decoder_ = nullptr;
  LoopFade* loopFade_ = nullptr;
  uint8_t chunk_[kChunkBytes];  // the host reads it until the next process-data call
  ConverterCallback callback_;
};
