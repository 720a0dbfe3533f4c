// KbMedia Player kept running for hours: the plug-in is loaded once and every
// cycle opens one of the files, renders about a second, seeks backward,
// forward, into the loop (past the end, for a looping sound) and past the end,
// renders after each seek, and closes.
//
//   soak_kmp <plug-in> <cycles> <sound file>...
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kmp/kmp_module.h"
#include "tools/hosts/plugin_library.h"
#include "tools/hosts/soak/soak.h"

namespace {

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;

struct Player {
  const KmpModule* module;
  std::vector<uint8_t> buffer;  // one render unit and the guard after it
};

// Renders up to `bytes` in the plug-in's render unit; false when a call wrote
// past its buffer or returned more than it was asked for. `ended` tells
// whether a call came back short.
bool Render(Player* p, KmpHandle handle, uint32_t unit, uint64_t bytes, bool* ended) {
  if (p->buffer.size() < unit + kGuardBytes) p->buffer.resize(unit + kGuardBytes);
  *ended = false;
  for (uint64_t done = 0; done < bytes;) {
    const uint32_t ask = bytes - done < unit ? static_cast<uint32_t>(bytes - done) : unit;
    std::memset(p->buffer.data(), kGuardByte, ask + kGuardBytes);
    const uint32_t got = p->module->Render(handle, p->buffer.data(), ask);
    for (size_t i = ask; i < ask + kGuardBytes; ++i) {
      if (p->buffer[i] != kGuardByte) return false;
    }
    if (got > ask) return false;
    done += got;
    if (got < ask) {
      *ended = true;
      return true;
    }
  }
  return true;
}

bool Cycle(Player* p, const std::string& name) {
  KmpSoundInfo info;
  const KmpHandle handle = p->module->Open(name.c_str(), &info);
  if (handle == nullptr) {
    std::printf("%s: does not open\n", name.c_str());
    return false;
  }
  const uint32_t unit = info.unitRender;
  const uint32_t frameBytes = unit / 1024;
  const uint64_t second = uint64_t{info.sampleRate} * frameBytes;
  // Whole frames, or the render comes back short.
  const uint64_t quarter = frameBytes != 0 ? second / 4 / frameBytes * frameBytes : 0;
  const uint32_t length = info.lengthMs;
  const bool looping = info.loop != 0;
  bool ok = frameBytes != 0;
  bool ended = false;
  // Each seek is followed by a quarter of a second of sound.
  const uint32_t positions[] = {length / 4, length - length / 4, looping ? 2 * length + 100 : length + 1000};
  ok = ok && Render(p, handle, unit, second, &ended);
  // A looping sound never ends: the host stops it.
  ok = ok && !(looping && ended);
  for (uint32_t ms : positions) {
    if (!ok) break;
    // The position reached: a sound without a loop stops at its end.
    const uint32_t reached = !looping && ms > length ? length : ms;
    ok = p->module->SetPosition(handle, ms) == reached && Render(p, handle, unit, quarter, &ended);
    ok = ok && !(looping && ended);
  }
  // Past the end a sound without a loop has nothing more to give.
  if (ok && !looping) {
    ok = Render(p, handle, unit, unit, &ended) && ended;
  }
  p->module->Close(handle);
  if (!ok) std::printf("%s: the render or seek went wrong\n", name.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t cycles = 0;
  if (argc < 4 || !soak::ParseCycles(argv[2], &cycles)) {
    std::fprintf(stderr, "usage: soak_kmp <plug-in> <cycles> <sound file>...\n");
    return 2;
  }
  void* library = LoadPlugin(argv[1]);
  const KmpGetTestModuleFn get =
      library != nullptr ? reinterpret_cast<KmpGetTestModuleFn>(FindExport(library, KMP_GET_TEST_MODULE_NAME))
                         : nullptr;
  Player player = {get != nullptr ? get() : nullptr, {}};
  if (player.module == nullptr) {
    std::fprintf(stderr, "cannot load %s as a KbMedia plug-in\n", argv[1]);
    return 1;
  }
  const std::vector<std::string> files(argv + 3, argv + argc);
  return soak::Run("KbMedia", cycles, static_cast<uint32_t>(files.size()),
                   [&](uint32_t i) { return Cycle(&player, files[i % files.size()]); });
}
