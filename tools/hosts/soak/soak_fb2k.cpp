// foobar2000 0.8 kept running for hours: the component is loaded once and
// every cycle makes a new input, opens one of the files through a reader,
// fetches about a second, seeks backward, forward, into the loop and into the
// fade, fetches after each seek, seeks past the end, runs to the end and
// releases the input. Every other pass over the files opens them as the host
// does for ReplayGain scans and conversion, without looping.
//
//   soak_fb2k <component> <cycles> <sound file>...
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/hosts/fb2k/fb2k_host_side.h"
#include "tools/hosts/soak/soak.h"

namespace {

using namespace fb2k_host;

// Runs the input for about `seconds` of sound; false on a failed run or a
// chunk the host refuses. `ended` tells whether the input reported its end.
bool Fetch(void* input, double seconds, bool* ended) {
  *ended = false;
  double played = 0;
  while (played < seconds) {
    HostAudioChunk chunk;
    const int result = CallSlot<int>(input, kRun, static_cast<void*>(&chunk));
    if (result == 0) {
      *ended = true;
      return true;
    }
    if (result != 1 || !chunk.Valid()) return false;
    played += static_cast<double>(chunk.frames) / chunk.sampleRate;
  }
  return true;
}

bool Cycle(const Component& component, const soak::SoundFile& sound, bool once) {
  void* input = CreateService(component.client, kInputGuid);
  if (input == nullptr) return false;
  HostReader reader(sound.bytes);
  HostFileInfo info("file://" + sound.name);
  const unsigned flags = kOpenGetInfo | kOpenDecode | (once ? kOpenNoLooping : 0);
  bool ok = OpenInput(input, &reader, &info, flags);
  if (!ok) std::printf("%s: does not open\n", sound.name.c_str());
  const double length = info.length;
  bool ended = false;
  ok = ok && Fetch(input, 1.0, &ended);
  // Backward, forward, half a second before the fade (in the loop's last
  // pass, for a looping sound) and half-way through the 5-second fade.
  const double positions[] = {length * 0.25, length * 0.6, length - 5.5, length - 2.5};
  for (double seconds : positions) {
    if (!ok) break;
    ok = SeekInput(input, seconds < 0 ? 0 : seconds) && Fetch(input, 0.25, &ended);
  }
  // Past the end the input has at most a last chunk to give.
  ok = ok && SeekInput(input, length + 1) && Fetch(input, 1.0, &ended) && ended;
  if (!ok) std::printf("%s: a fetch or seek went wrong\n", sound.name.c_str());
  const int left = ReleaseService(input);
  if (left != 0 || reader.references != 1) {
    std::printf("%s: references left over (input %d, reader %d)\n", sound.name.c_str(), left, reader.references);
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t cycles = 0;
  if (argc < 4 || !soak::ParseCycles(argv[2], &cycles)) {
    std::fprintf(stderr, "usage: soak_fb2k <component> <cycles> <sound file>...\n");
    return 2;
  }
  Component component;
  std::string error;
  if (!LoadComponent(argv[1], &component, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  CallSlot<void>(component.client, kSetLibraryPath, "C:\\foobar2000\\components\\foo_quorvane.dll", "foo_quorvane.dll");
  CallSlot<void>(component.client, kServicesInit, true);
  std::vector<soak::SoundFile> sounds;
  if (!soak::ReadSoundFiles(argc, argv, 3, &sounds)) return 1;
  const uint32_t count = static_cast<uint32_t>(sounds.size());
  const int status = soak::Run("foobar2000", cycles, count,
                               [&](uint32_t i) { return Cycle(component, sounds[i % count], (i / count) % 2 == 1); });
  CallSlot<void>(component.client, kServicesInit, false);
  return status;
}
