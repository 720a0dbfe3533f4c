// The Winamp 3 converter as the player drives it: the component registered
// through its exports, the fuzzed file given to get-infos and to a playback's
// process-data calls through the host's reader, with a fuzzed sequence of
// chunks, seek notifications to any position, "loop count" settings (numbers,
// negatives, text that is none), new playbacks and names. A chunk that is not
// whole frames of the format it names or larger than the converter's buffer,
// or a can-convert answer other than 0 or 1, is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/common/front_end_fuzz.h"
#include "tools/hosts/wasabi/wasabi_host.h"

namespace {

using wasabi_host::Chunk;
using wasabi_host::Host;
using wasabi_host::Playback;

constexpr size_t kMaxChunkBytes = 4096;
// Chunks per input, across every playback.
constexpr int kMaxChunks = 256;

enum Op : uint8_t { kOpPlay, kOpSeek, kOpInfos, kOpLoopCount, kOpNewPlayback, kOpName, kOpCount };

// Information, then play, seek to 2 s and to the start, play on.
const uint8_t kPlainSession[] = {kOpInfos, kOpPlay, 32, kOpSeek, 0xD0, 0x07, 0,       0, kOpPlay,
                                 4,        kOpSeek, 0,  0,       0,    0,    kOpPlay, 2};

const char* const kLoopCounts[] = {"2", "1", "0", "-1", "x", "99999999999", " 3", "", "2147483647", "-2147483648"};

Host& Loaded() {
  static Host* host = [] {
    Host* made = new Host;
    std::string error;
    if (!made->Load(QV_CNV_QUORVANE_PLUGIN, &error)) __builtin_trap();
    return made;
  }();
  return *host;
}

struct Session {
  std::vector<uint8_t> bytes;
  std::string name = "C:\\game\\bgm.pcm";
  std::unique_ptr<Playback> playback;
  int chunks = 0;
};

void Play(Session* s, int count) {
  if (s->playback == nullptr) s->playback.reset(new Playback(&Loaded(), s->name, s->bytes));
  for (int i = 0; i < count && s->chunks < kMaxChunks; ++i) {
    const Chunk chunk = s->playback->Next();
    if (chunk.result != 0 && chunk.result != 1) __builtin_trap();
    if (chunk.delivered) {
      ++s->chunks;
      if (chunk.type != "PCM" || chunk.data.empty() || chunk.data.size() > kMaxChunkBytes || chunk.infos.size() != 3) {
        __builtin_trap();
      }
      const int frameBytes = chunk.infos[1].second / 8 * chunk.infos[2].second;
      if (frameBytes <= 0 || chunk.data.size() % static_cast<size_t>(frameBytes) != 0) __builtin_trap();
    }
    if (chunk.result != 1) return;
  }
}

void Infos(Session* s) {
  wasabi_host::FileReader reader;
  reader.table = &wasabi_host::kFileReaderTable;
  reader.bytes = s->bytes;
  wasabi_host::MediaInfo info;
  info.table = &wasabi_host::kMediaInfoTable;
  info.filename = s->name;
  info.reader = &reader;
  if (Loaded().GetInfos(&info) != 0) __builtin_trap();
}

void Step(Session* s, front_end_fuzz::Script* script, uint8_t op) {
  switch (op % kOpCount) {
    case kOpPlay:
      Play(s, 1 + script->Byte() % 64);
      break;
    case kOpSeek:
      if (s->playback == nullptr) s->playback.reset(new Playback(&Loaded(), s->name, s->bytes));
      s->playback->Seek(static_cast<int>(script->U32()));
      break;
    case kOpInfos:
      Infos(s);
      break;
    case kOpLoopCount:
      Loaded().SetLoopCount(kLoopCounts[script->Byte() % (sizeof kLoopCounts / sizeof kLoopCounts[0])]);
      break;
    case kOpNewPlayback:
      s->playback.reset();
      break;
    case kOpName: {
      s->name = script->Text(400);
      const int answer = Loaded().CanConvert(s->name.c_str());
      if (answer != 0 && answer != 1) __builtin_trap();
      s->playback.reset();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Loaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  front_end_fuzz::Script script(data, size, kPlainSession, sizeof kPlainSession);
  // The setting is the component's, kept between inputs: every input starts from the default.
  Loaded().SetLoopCount("2");
  Session session;
  session.bytes.assign(script.file(), script.file() + script.fileSize());
  uint8_t op;
  while (script.Next(&op)) Step(&session, &script, op);
  return 0;
}
