#include "winamp2/playback.h"

#include <atomic>

#include "core/decoder.h"
#include "core/game_loop.h"
#include "kmp/kmp_file_stream.h"
#include "loopfade/loopfade.h"
#include "loopfade/output_plan.h"
#include "winamp2/system.h"

namespace {

// The most an output module takes in one Write.
constexpr uint32_t kMaxWriteBytes = 8192;
// How long the thread waits before it asks the output again.
constexpr uint32_t kWaitMs = 5;

struct Playback {
  WaInModule* module = nullptr;
  WaOutModule* out = nullptr;
  Decoder* dec = nullptr;
  LoopFade* fade = nullptr;
  uint8_t* block = nullptr;  // kBlockFrames frames, twice over: DSP may double them
  uint32_t blockAlign = 0;
  wa_system::Thread thread;
  std::atomic<bool> playing{false};
  std::atomic<bool> kill{false};
  std::atomic<int> pendingSeekMs{-1};  // -1: none
  std::atomic<int> lengthMs{0};
  bool paused = false;
  char title[kTitleBytes] = {};
};

// Winamp plays one file at a time; its calls on it come from the main
// thread, except GetOutputTime and GetLength, which read atomics.
Playback g_playback;

void CloseSound(Playback* p) {
  if (p->fade != nullptr) DestroyLoopFade(p->fade);
  if (p->dec != nullptr) CloseDecoder(p->dec);
  if (p->block != nullptr) HeapFree(GetProcessHeap(), 0, p->block);
  p->fade = nullptr;
  p->dec = nullptr;
  p->block = nullptr;
}

// What the block holds and how much of it is out.
struct Held {
  uint32_t bytes = 0;
  uint32_t sent = 0;
};

// Decodes the next block into p->block, hands it to visualisation and DSP;
// false at the end of the sound (what came before the end is still held).
bool DecodeBlock(Playback* p, Held* held) {
  WaInModule* m = p->module;
  const uint32_t frames = RenderWithFade(p->fade, p->block, kBlockFrames);
  held->bytes = frames * p->blockAlign;
  held->sent = 0;
  if (frames != 0) {
    const int channels = static_cast<int>(GetChannels(p->dec));
    const int bits = static_cast<int>(GetBitsPerSample(p->dec));
    const int at = p->out->GetWrittenTime != nullptr ? p->out->GetWrittenTime() : 0;
    if (m->SAAddPCMData != nullptr) m->SAAddPCMData(p->block, channels, bits, at);
    if (m->VSAAddPCMData != nullptr) m->VSAAddPCMData(p->block, channels, bits, at);
    if (m->dsp_isactive != nullptr && m->dsp_dosamples != nullptr && m->dsp_isactive()) {
      const int out = m->dsp_dosamples(reinterpret_cast<short*>(p->block), static_cast<int>(frames), bits, channels,
                                       static_cast<int>(GetSampleRate(p->dec)));
      // The buffer has room for twice the frames; a DSP that claims more is cut there.
      const uint32_t kept = out < 0 ? 0 : static_cast<uint32_t>(out) > 2 * kBlockFrames ? 2 * kBlockFrames
                                                                                        : static_cast<uint32_t>(out);
      held->bytes = kept * p->blockAlign;
    }
  }
  return frames == kBlockFrames;
}

void DecodeThread(void* argument) {
  Playback* p = static_cast<Playback*>(argument);
  WaOutModule* out = p->out;
  Held held;
  bool ended = false;
  bool eofPosted = false;
  while (!p->kill.load()) {
    const int seek = p->pendingSeekMs.exchange(-1);
    if (seek >= 0) {
      // What was decoded before the seek is dropped with the output's buffer.
      SeekToMs(p->dec, seek);
      out->Flush(seek);
      held = Held();
      ended = false;
      eofPosted = false;
      continue;
    }
    if (held.sent == held.bytes && !ended) {
      ended = !DecodeBlock(p, &held);
      continue;
    }
    if (held.sent < held.bytes) {
      // Whole frames in each write: an output need not join a frame cut in two.
      const uint32_t most = kMaxWriteBytes - kMaxWriteBytes % p->blockAlign;
      const uint32_t left = held.bytes - held.sent;
      const int piece = static_cast<int>(left < most ? left : most);
      if (out->CanWrite() >= piece) {
        out->Write(reinterpret_cast<char*>(p->block + held.sent), piece);
        held.sent += static_cast<uint32_t>(piece);
      } else {
        wa_system::SleepMs(kWaitMs);
      }
      continue;
    }
    // The end: once the output has played what it holds, the host is told.
    if (!eofPosted && out->IsPlaying() == 0) {
      wa_system::PostToWindow(p->module->hMainWindow, kWmWaMpegEof);
      eofPosted = true;
    }
    wa_system::SleepMs(kWaitMs);
  }
}

// Whether the host can take the decoder's frames as they are: whole bytes
// per sample and nothing else in a frame.
bool PlainPcm(const Decoder* dec) {
  const uint32_t bits = GetBitsPerSample(dec);
  const uint32_t channels = GetChannels(dec);
  // The host's interface counts the rate in an int; 255 channels keep a block small.
  return (bits == 8 || bits == 16 || bits == 24 || bits == 32) && channels != 0 && channels <= 255 &&
         GetBlockAlign(dec) == channels * (bits / 8) && GetSampleRate(dec) != 0 && GetSampleRate(dec) <= 0x7FFFFFFFu;
}

}  // namespace

Decoder* OpenSoundFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  SoundStream* stream = CreateFileStream(path);
  if (stream == nullptr) return nullptr;
  Decoder* dec = OpenDecoder(stream);
  stream->ops->Release(stream);  // the decoder holds the only reference now
  if (dec != nullptr && !PlainPcm(dec)) {
    CloseDecoder(dec);
    return nullptr;
  }
  if (dec != nullptr) ApplyGameLoop(dec, path);  // an NWA track's loop from the game's files beside it
  return dec;
}

LoopFade* CreatePlayController(Decoder* dec, const PlaySettings& settings) {
  LoopFade* fade = CreateLoopFade(dec);
  if (fade == nullptr) return nullptr;
  // The command-line tool's plan for the same settings, so that both give the
  // same frames; ignoring the loop is one pass without a fade.
  OutputSettings plan;
  plan.loops = settings.loops;
  plan.fadeSeconds = settings.fadeMs / 1000.0;
  plan.ignoreLoop = settings.ignoreLoops;
  ApplyOutputPlan(fade, PlanOutput(dec, plan, GetTotalFrames(dec)));
  return fade;
}

int PlayFile(WaInModule* module, const char* path, const PlaySettings& settings) {
  StopPlayback();
  Playback* p = &g_playback;
  WaOutModule* out = module->outMod;
  if (out == nullptr || path == nullptr || path[0] == '\0') return -1;
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return -1;
  p->dec = OpenSoundFile(path);
  if (p->dec != nullptr) p->fade = CreatePlayController(p->dec, settings);
  p->blockAlign = p->dec != nullptr ? GetBlockAlign(p->dec) : 0;
  if (p->fade != nullptr) {
    p->block = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size_t{2} * kBlockFrames * p->blockAlign));
  }
  if (p->block == nullptr) {
    CloseSound(p);
    return 1;
  }
  const int rate = static_cast<int>(GetSampleRate(p->dec));
  const int channels = static_cast<int>(GetChannels(p->dec));
  const int latency = out->Open(rate, channels, static_cast<int>(GetBitsPerSample(p->dec)), -1, -1);
  if (latency < 0) {
    CloseSound(p);
    return 1;
  }
  if (module->SAVSAInit != nullptr) module->SAVSAInit(latency, rate);
  if (module->VSASetInfo != nullptr) module->VSASetInfo(rate, channels);
  if (module->SetInfo != nullptr) module->SetInfo(GetBitRate(p->dec) / 1000, rate / 1000, channels, 1);
  out->SetVolume(kKeepVolume);
  p->module = module;
  p->out = out;
  p->paused = false;
  p->kill.store(false);
  p->pendingSeekMs.store(-1);
  p->lengthMs.store(static_cast<int>(GetLoopFadeLengthMs(p->fade)));
  lstrcpynA(p->title, GetBaseName(p->dec) != nullptr ? GetBaseName(p->dec) : "", sizeof p->title);
  if (!wa_system::StartThread(&p->thread, DecodeThread, p)) {
    out->Close();
    if (module->SAVSADeInit != nullptr) module->SAVSADeInit();
    CloseSound(p);
    return 1;
  }
  p->playing.store(true);
  return 0;
}

void StopPlayback(void) {
  Playback* p = &g_playback;
  if (!p->playing.load()) return;
  p->kill.store(true);
  wa_system::JoinThread(&p->thread);
  p->playing.store(false);
  p->out->Close();
  if (p->module->SAVSADeInit != nullptr) p->module->SAVSADeInit();
  CloseSound(p);
  p->paused = false;
}

void PausePlayback(void) {
  Playback* p = &g_playback;
  p->paused = true;
  if (p->playing.load()) p->out->Pause(1);
}

void UnPausePlayback(void) {
  Playback* p = &g_playback;
  p->paused = false;
  if (p->playing.load()) p->out->Pause(0);
}

int IsPlaybackPaused(void) { return g_playback.paused ? 1 : 0; }

int GetPlayingLengthMs(void) { return g_playback.playing.load() ? g_playback.lengthMs.load() : 0; }

int GetPlayingOutputTime(void) {
  Playback* p = &g_playback;
  return p->playing.load() && p->out->GetOutputTime != nullptr ? p->out->GetOutputTime() : 0;
}

void SeekPlayback(int ms) {
  if (g_playback.playing.load()) g_playback.pendingSeekMs.store(ms < 0 ? 0 : ms);
}

bool GetPlayingInfo(char* title, uint32_t size, int* lengthMs) {
  Playback* p = &g_playback;
  if (!p->playing.load()) return false;
  if (title != nullptr) lstrcpynA(title, p->title, static_cast<int>(size));
  if (lengthMs != nullptr) *lengthMs = p->lengthMs.load();
  return true;
}
