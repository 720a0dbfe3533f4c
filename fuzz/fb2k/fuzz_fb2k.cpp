// The foobar2000 input as the player drives it: the component loaded by path
// and reached through its export and the objects it returns, the fuzzed file
// opened through a host reader (seekable or not, its length known or not),
// under a fuzzed name and open flags, then a fuzzed sequence of runs, seeks
// to any position (NaN and infinities among them), reopens and new inputs.
// A chunk the host would refuse, a run that answers anything but 1, 0 or -1,
// or a reference left over is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/common/front_end_fuzz.h"
#include "tools/hosts/fb2k/fb2k_host_side.h"

namespace {

using namespace fb2k_host;

// Frames fetched per input, across every run.
constexpr uint32_t kMaxFrames = 1u << 18;

enum Op : uint8_t { kOpRun, kOpSeek, kOpSeekEdge, kOpReopen, kOpNewInput, kOpReader, kOpName, kOpCount };

// Open with information and decoding, run, seek to 1.28 s and to the end, run on.
const uint8_t kPlainSession[] = {kOpRun, 16,     kOpSeek, 0x80,        0x00, kOpRun, 4, kOpSeekEdge,
                                 3,      kOpRun, 2,       kOpSeekEdge, 1,    kOpRun, 8};

Component& Loaded() {
  static Component component;
  static const bool loaded = [] {
    std::string error;
    if (!LoadComponent(QV_FOO_QUORVANE_PLUGIN, &component, &error)) __builtin_trap();
    CallSlot<void>(component.client, kSetLibraryPath, "C:\\foobar2000\\components\\foo_quorvane.dll",
                   "foo_quorvane.dll");
    CallSlot<void>(component.client, kServicesInit, true);
    return true;
  }();
  (void)loaded;
  return component;
}

struct Session {
  std::vector<uint8_t> bytes;
  std::string name = "file://C:\\game\\bgm.pcm";
  bool seekable = true;
  bool lengthKnown = true;
  unsigned flags = kOpenGetInfo | kOpenDecode;
  void* input = nullptr;
  HostReader* reader = nullptr;
  HostFileInfo* info = nullptr;
  uint32_t frames = 0;
};

void Release(Session* s) {
  if (s->input != nullptr && ReleaseService(s->input) != 0) __builtin_trap();
  if (s->reader != nullptr && s->reader->references != 1) __builtin_trap();
  delete s->reader;
  delete s->info;
  s->input = nullptr;
  s->reader = nullptr;
  s->info = nullptr;
}

// A new input, or the same one opened again (the component starts afresh).
void Open(Session* s, bool newInput) {
  if (newInput || s->input == nullptr) {
    Release(s);
    s->input = CreateService(Loaded().client, kInputGuid);
    if (s->input == nullptr) __builtin_trap();
  }
  delete s->reader;
  delete s->info;
  s->reader = new HostReader(s->bytes);
  s->reader->seekable = s->seekable;
  s->reader->lengthKnown = s->lengthKnown;
  s->info = new HostFileInfo(s->name);
  const bool opened = OpenInput(s->input, s->reader, s->info, s->flags);
  // A reader without a length or a seek cannot be played: the open fails.
  if (opened && (!s->seekable || !s->lengthKnown)) __builtin_trap();
}

void Run(Session* s, uint32_t chunks) {
  for (uint32_t i = 0; i < chunks && s->frames < kMaxFrames; ++i) {
    HostAudioChunk chunk;
    const int result = CallSlot<int>(s->input, kRun, static_cast<void*>(&chunk));
    if (result == 0 || result == -1) return;
    if (result != 1 || !chunk.Valid()) __builtin_trap();
    s->frames += chunk.frames;
  }
}

void Step(Session* s, front_end_fuzz::Script* script, uint8_t op) {
  switch (op % kOpCount) {
    case kOpRun:
      Run(s, 1 + script->Byte() % 32);
      break;
    case kOpSeek:
      SeekInput(s->input, script->U16() / 100.0);
      break;
    case kOpSeekEdge: {
      const double length = s->info != nullptr ? s->info->length : 0;
      const double edges[] = {0,
                              length,
                              length - 0.001,
                              length + 1,
                              -1,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              2147483.647,
                              4294967.296,
                              1e300,
                              length / 2};
      SeekInput(s->input, edges[script->Byte() % (sizeof edges / sizeof edges[0])]);
      break;
    }
    case kOpReopen:
      s->flags = script->Byte() & (kOpenGetInfo | kOpenDecode | kOpenNoLooping);
      Open(s, false);
      break;
    case kOpNewInput:
      Open(s, true);
      break;
    case kOpReader: {
      const uint32_t how = script->Byte();
      s->seekable = (how & 1) == 0;
      s->lengthKnown = (how & 2) == 0;
      Open(s, true);
      break;
    }
    case kOpName:
      s->name = "file://" + script->Text(400);
      Open(s, true);
      break;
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
  Session session;
  session.bytes.assign(script.file(), script.file() + script.fileSize());
  Open(&session, true);
  uint8_t op;
  while (script.Next(&op)) Step(&session, &script, op);
  Release(&session);
  return 0;
}
