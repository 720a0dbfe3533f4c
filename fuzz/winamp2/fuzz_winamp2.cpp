// The Winamp 2 input module as the player drives it: the module loaded by
// path and reached through winampGetInModule2, a file of fuzzed bytes asked
// about (IsOurFile, GetFileInfo, InfoBox) and played into a recording output
// that lets through what the script allows, with seeks to any position,
// Stop during a seek, pause, DSP on and off, and settings files of fuzzed
// text read again by Init. A write over 8192 bytes, over what CanWrite
// offered or inside a frame, an output left open or called after Stop, a
// format no output takes, or a file left open is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/front_end_fuzz.h"
#include "fuzz/common/scratch_file.h"
#include "tools/hosts/soak/soak.h"
#include "tools/hosts/winamp2/winamp2_host.h"

namespace {

using winamp2_host::g_calls;
using winamp2_host::g_output;

enum Op : uint8_t { kOpPlay, kOpLet, kOpSeek, kOpSeekStop, kOpStop, kOpPause, kOpInfo, kOpSettings, kOpDsp, kOpCount };

// Information, play a second, seek to 2 s and to the start, play to the end.
const uint8_t kPlainSession[] = {kOpInfo, kOpPlay, 0xE8, 0x03, kOpSeek, 0xD0, 0x07, 0, 0, kOpLet, 0xF4, 0x01,
                                 kOpSeek, 0,       0,    0,    0,       kOpLet, 0xFF, 0xFF};

struct Player {
  winamp2_host::Plugin plugin;
  winamp2_host::MainWindow window;
  WaInModule* module = nullptr;
  std::string ini;
};

Player& Loaded() {
  static Player* player = [] {
    Player* made = new Player;
    if (!made->plugin.Install(QV_IN_QUORVANE_PLUGIN, fuzz_scratch::ScratchPath("in_quorvane.so"))) __builtin_trap();
    made->ini = made->plugin.IniPath();
    made->module = made->plugin.Load(made->window.handle());
    if (made->module == nullptr) __builtin_trap();
    return made;
  }();
  return *player;
}

struct Session {
  Player* player;
  std::string path;
  bool playing = false;
  bool ended = false;  // the end was posted since the last Play or seek: the thread idles
  int endsSeen = 0;
};

// Waits (a bounded time) until the thread waits for room or has ended.
void Settle(Session* s) {
  g_output.stalledPolls = 0;
  winamp2_host::WaitFor(
      [s] { return s->ended || g_output.stalledPolls.load() >= 3 || s->player->window.EndMessages() > s->endsSeen; },
      2);
  s->ended = s->ended || s->player->window.EndMessages() > s->endsSeen;
  s->endsSeen = s->player->window.EndMessages();
}

void Stop(Session* s) {
  s->player->module->Stop();
  g_output.stopped = true;
  s->playing = false;
  if (!g_output.closed.load() || g_output.lateCalls.load() != 0) __builtin_trap();
}

void Let(Session* s, uint32_t ms) {
  if (!s->playing) return;
  g_output.allowed += static_cast<long long>(g_output.BytesPerSecond()) * ms / 1000;
  Settle(s);
}

void Play(Session* s, uint32_t ms) {
  WaInModule* m = s->player->module;
  g_output.allowed = 0;
  g_output.stopped = false;
  s->endsSeen = s->player->window.EndMessages();
  s->ended = false;
  const int result = m->Play(s->path.c_str());
  if (result != 0 && result != 1) __builtin_trap();
  s->playing = result == 0;
  if (!s->playing) {
    if (!g_output.closed.load()) __builtin_trap();
    return;
  }
  const int bits = g_output.bits.load();
  if (g_output.rate.load() <= 0 || g_output.channels.load() <= 0 ||
      (bits != 8 && bits != 16 && bits != 24 && bits != 32) || m->GetLength() < 0) {
    __builtin_trap();
  }
  Let(s, ms);
}

void Step(Session* s, front_end_fuzz::Script* script, uint8_t op) {
  WaInModule* m = s->player->module;
  switch (op % kOpCount) {
    case kOpPlay:
      Play(s, script->U16() % 4000);
      break;
    case kOpLet:
      Let(s, script->U16() % 4000);
      break;
    case kOpSeek: {
      const int flushes = g_output.flushes.load();
      const int ms = static_cast<int>(script->U32());
      s->endsSeen = s->player->window.EndMessages();
      s->ended = false;
      m->SetOutputTime(ms);
      if (!s->playing) break;
      if (!winamp2_host::WaitFor([flushes] { return g_output.flushes.load() > flushes; }, 5)) __builtin_trap();
      if (g_output.lastFlushMs.load() != (ms < 0 ? 0 : ms)) __builtin_trap();
      Settle(s);
      break;
    }
    case kOpSeekStop:
      m->SetOutputTime(static_cast<int>(script->U32()));
      Stop(s);
      break;
    case kOpStop:
      Stop(s);
      break;
    case kOpPause:
      if (script->Byte() % 2 == 0) {
        m->Pause();
      } else {
        m->UnPause();
      }
      break;
    case kOpInfo: {
      char title[kTitleBytes];
      int length = 0;
      const int ours = m->IsOurFile(s->path.c_str());
      if (ours != 0 && ours != 1) __builtin_trap();
      m->GetFileInfo(s->path.c_str(), title, &length);
      m->GetFileInfo(nullptr, title, &length);
      if (m->InfoBox(s->path.c_str(), nullptr) != 1) __builtin_trap();
      break;
    }
    case kOpSettings: {
      const std::string text = "[Quorvane]\n" + script->Text(64);
      fuzz_scratch::WriteScratch(s->player->ini, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      m->Init();
      break;
    }
    case kOpDsp:
      g_calls.dspActive = !g_calls.dspActive.load();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  front_end_fuzz::Script script(data, size, kPlainSession, sizeof kPlainSession);
  static const std::string path = fuzz_scratch::ScratchPath("sound.nwa");
  if (!fuzz_scratch::WriteScratch(path, script.file(), script.fileSize())) return 0;
  Player& player = Loaded();
  const long descriptors = soak::OpenFileDescriptors();
  Session session{&player, path};
  // Each input starts from the default settings.
  std::remove(player.ini.c_str());
  player.module->Init();
  g_calls.dspActive = false;
  uint8_t op;
  while (script.Next(&op)) Step(&session, &script, op);
  Stop(&session);
  if (g_output.oversized.load() != 0 || g_output.refused.load() != 0 || g_output.cutFrames.load() != 0 ||
      g_calls.visOffTime.load() != 0) {
    __builtin_trap();
  }
  if (soak::OpenFileDescriptors() != descriptors) __builtin_trap();
  return 0;
}
