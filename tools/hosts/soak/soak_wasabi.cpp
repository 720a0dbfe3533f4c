// Winamp 3 kept running for hours: the component is registered once and every
// cycle asks for one file's information, as the playlist does, then plays it
// on a new converter: about a second of chunks, seeks backward, forward, into
// the loop and into the fade with chunks after each, a seek past the end, the
// chunks to the end, and the converter given back. The "loop count" setting
// is 2 on even passes over the files and 1 on odd ones.
//
//   soak_wasabi <component> <cycles> <sound file>...
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/hosts/soak/soak.h"
#include "tools/hosts/wasabi/wasabi_host.h"

namespace {

using wasabi_host::Chunk;
using wasabi_host::Host;
using wasabi_host::Playback;

constexpr size_t kMaxChunkBytes = 4096;
// Chunks after a seek past the end before the converter must have ended.
constexpr int kMaxChunksAtTheEnd = 4;

// A chunk as the player takes it: "PCM", whole frames of the format its
// information names, never more than the converter's buffer.
bool WellFormed(const Chunk& chunk) {
  if (chunk.type != "PCM" || chunk.data.empty() || chunk.data.size() > kMaxChunkBytes || chunk.infos.size() != 3) {
    return false;
  }
  const int frameBytes = chunk.infos[1].second / 8 * chunk.infos[2].second;
  return frameBytes > 0 && chunk.data.size() % static_cast<size_t>(frameBytes) == 0;
}

// Plays about `seconds`; false on a malformed chunk. `ended` tells whether
// the converter reported the end of the stream.
bool Play(Playback* playback, double seconds, bool* ended) {
  *ended = false;
  double played = 0;
  while (played < seconds) {
    const Chunk chunk = playback->Next();
    if (chunk.delivered) {
      if (!WellFormed(chunk)) return false;
      const int frameBytes = chunk.infos[1].second / 8 * chunk.infos[2].second;
      played += static_cast<double>(chunk.data.size() / static_cast<size_t>(frameBytes)) / chunk.infos[0].second;
    }
    if (chunk.result != 1) {
      *ended = true;
      return true;
    }
  }
  return true;
}

bool Cycle(Host* host, const soak::SoundFile& sound) {
  wasabi_host::FileReader reader;
  reader.table = &wasabi_host::kFileReaderTable;
  reader.bytes = sound.bytes;
  wasabi_host::MediaInfo info;
  info.table = &wasabi_host::kMediaInfoTable;
  info.filename = sound.name;
  info.reader = &reader;
  host->GetInfos(&info);
  if (!info.hasLength) {
    std::printf("%s: no length reported\n", sound.name.c_str());
    return false;
  }
  const int length = info.length;
  bool ended = false;
  bool ok;
  {
    Playback playback(host, sound.name, sound.bytes);
    ok = playback.ok() && Play(&playback, 1.0, &ended);
    // Backward, forward, half a second before the fade (in the loop's last
    // pass, for a looping sound) and half-way through the 5-second fade.
    const int positions[] = {length / 4, length * 3 / 5, length - 5500, length - 2500};
    for (int ms : positions) {
      if (!ok) break;
      ok = playback.Seek(ms < 0 ? 0 : ms) == 0 && Play(&playback, 0.25, &ended);
    }
    ok = ok && playback.Seek(length + 1000) == 0;
    for (int i = 0; ok && i < kMaxChunksAtTheEnd && !ended; ++i) ok = Play(&playback, 0.001, &ended);
    ok = ok && ended;
  }
  if (!ok) std::printf("%s: a chunk or seek went wrong\n", sound.name.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t cycles = 0;
  if (argc < 4 || !soak::ParseCycles(argv[2], &cycles)) {
    std::fprintf(stderr, "usage: soak_wasabi <component> <cycles> <sound file>...\n");
    return 2;
  }
  std::unique_ptr<Host> host(new Host);
  std::string error;
  if (!host->Load(argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<soak::SoundFile> sounds;
  if (!soak::ReadSoundFiles(argc, argv, 3, &sounds)) return 1;
  const uint32_t count = static_cast<uint32_t>(sounds.size());
  const int status = soak::Run("Winamp 3", cycles, count, [&](uint32_t i) {
    if (i % count == 0) host->SetLoopCount((i / count) % 2 == 0 ? "2" : "1");
    return Cycle(host.get(), sounds[i % count]);
  });
  host->Unload();
  return status;
}
