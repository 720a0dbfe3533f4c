// Winamp 5 kept running for hours: the input module is loaded once and every
// cycle plays one of the files through the recording output, lets about a
// second through, seeks to the middle and lets a quarter of a second more
// through, then either stops, seeks past the end and waits for the
// end-of-track message before stopping, or stops at once after a seek (Stop
// during a seek). The decode thread must be gone after each Stop.
//
//   soak_winamp2 <plug-in> <cycles> <sound file>...
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/hosts/soak/soak.h"
#include "tools/hosts/winamp2/winamp2_host.h"

namespace {

using winamp2_host::g_output;

struct Player {
  winamp2_host::Plugin plugin;
  winamp2_host::MainWindow window;
  WaInModule* module = nullptr;
  int endsSeen = 0;  // end-of-track messages before the current wait
};

// Lets `ms` more of sound through and waits until the thread waits for room
// or the end was posted; false on the timeout.
bool Let(Player* p, int ms) {
  g_output.allowed += static_cast<long long>(g_output.BytesPerSecond()) * ms / 1000;
  g_output.stalledPolls = 0;
  return winamp2_host::WaitFor(
      [p] { return g_output.stalledPolls.load() >= 3 || p->window.EndMessages() > p->endsSeen; }, 30);
}

bool Stop(Player* p) {
  p->module->Stop();
  g_output.stopped = true;
  return g_output.closed.load() && g_output.lateCalls.load() == 0;
}

bool Cycle(Player* p, const std::string& name, uint32_t i) {
  g_output.allowed = 0;
  g_output.stopped = false;
  p->endsSeen = p->window.EndMessages();
  if (p->module->Play(name.c_str()) != 0) {
    std::printf("%s: does not play\n", name.c_str());
    return false;
  }
  const int length = p->module->GetLength();
  bool ok = Let(p, 1000);
  const int flushes = g_output.flushes.load();
  p->endsSeen = p->window.EndMessages();
  p->module->SetOutputTime(length / 2);
  switch (i % 3) {
    case 0:
      ok = ok && winamp2_host::WaitFor([flushes] { return g_output.flushes.load() > flushes; }, 30) && Let(p, 250);
      break;
    case 1: {
      // Past the end of the played length (loops and fade counted) every sound has ended.
      ok = ok && winamp2_host::WaitFor([flushes] { return g_output.flushes.load() > flushes; }, 30);
      const int ends = p->window.EndMessages();
      p->module->SetOutputTime(length + 1000);
      g_output.allowed = -1;
      ok = ok && winamp2_host::WaitFor([p, ends] { return p->window.EndMessages() > ends; }, 30);
      break;
    }
    default:
      break;  // Stop while the seek is pending
  }
  ok = Stop(p) && ok;
  if (!ok) std::printf("%s: the playback went wrong\n", name.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t cycles = 0;
  if (argc < 4 || !soak::ParseCycles(argv[2], &cycles)) {
    std::fprintf(stderr, "usage: soak_winamp2 <plug-in> <cycles> <sound file>...\n");
    return 2;
  }
  Player player;
  if (!player.plugin.Install(argv[1]) || (player.module = player.plugin.Load(player.window.handle())) == nullptr) {
    std::fprintf(stderr, "cannot load %s as a Winamp 2 input module\n", argv[1]);
    player.plugin.Remove();
    return 1;
  }
  const std::vector<std::string> files(argv + 3, argv + argc);
  const int status = soak::Run("Winamp 2", cycles, static_cast<uint32_t>(files.size()),
                               [&](uint32_t i) { return Cycle(&player, files[i % files.size()], i / files.size()); });
  player.plugin.Remove();
  return status;
}
