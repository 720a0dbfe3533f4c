// A stand-in for KbMedia Player: loads a plug-in file by path, finds it
// through its export only, and runs a script of host calls.
//
//   kmp_host <plug-in> <command>...
//
//   module        print the module record
//   open FILE     open a sound and print its eight information fields
//   stack N       make the later open and render calls with the stack N bytes
//                 (0, 4, 8 or 12) below 16-byte alignment, as a Windows host
//                 may (32-bit Windows builds; elsewhere nothing changes)
//   unit N        render in calls of N bytes from now on; 0 (the start) = the
//                 render unit the plug-in reported
//   render N      render N bytes, stopping after the first short call
//   seek MS       set the position; the answer must be the position after
//                 the seek: never after MS and less than a frame before it
//                 (at the end of a sound without a loop for a seek past it)
//   write FILE    write everything rendered so far to FILE
//   close         close the sound (the end of the script closes it too)
//   null          call render, set-position and close with a null handle
//   noname        open with an empty and with a null file name
//   hold FILE     keep FILE open for writing, shared for reading and writing
//   next FILE NEXT MS
//                 as a player that plays gaplessly: FILE plays on a playback
//                 thread, which sets the position to MS itself after a few
//                 units, while the main thread opens NEXT and renders its
//                 first units ahead. Both must give the bytes that each gives
//                 alone, and the seek the same answer
//
// The same source builds natively (dlopen) and for Windows (LoadLibraryA), and
// prints the same bytes in both, so the two runs can be compared. A broken rule
// prints a line starting "CHECK FAILED" and the harness exits 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmp/kmp_module.h"
#include "tools/hosts/host_threads.h"
#include "tools/hosts/plugin_library.h"
#include "tools/hosts/stack_offset.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Written around every render buffer, to catch a plug-in writing past the size it was given.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;
// Rendered bytes kept for "write"; a script asking for more is refused.
constexpr size_t kMaxRendered = 256u << 20;

// Kept open until the process ends, which closes it.
bool HoldForWriting(const char* path) {
#if defined(_WIN32)
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
#else
  return open(path, O_WRONLY) >= 0;
#endif
}

bool ParseCount(const char* text, uint32_t* value) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

const char* Presence(const void* callback) { return callback != nullptr ? "set" : "null"; }

void PrintModule(const KmpModule* module) {
  std::printf("interface version: %u\n", static_cast<unsigned>(module->interfaceVersion));
  std::printf("plug-in version: %u\n", static_cast<unsigned>(module->pluginVersion));
  std::printf("copyright: %s\n", module->copyright != nullptr ? module->copyright : "(null)");
  std::printf("description: %s\n", module->description != nullptr ? module->description : "(null)");
  std::printf("extensions:");
  for (const char* const* ext = module->extensions; ext != nullptr && *ext != nullptr; ++ext) {
    std::printf(" %s", *ext);
  }
  std::printf("\nreentrant: %u\n", static_cast<unsigned>(module->reentrant));
  std::printf("init %s, deinit %s, open %s, open from buffer %s, close %s, render %s, set position %s\n",
              Presence(reinterpret_cast<const void*>(module->Init)),
              Presence(reinterpret_cast<const void*>(module->Deinit)),
              Presence(reinterpret_cast<const void*>(module->Open)),
              Presence(reinterpret_cast<const void*>(module->OpenFromBuffer)),
              Presence(reinterpret_cast<const void*>(module->Close)),
              Presence(reinterpret_cast<const void*>(module->Render)),
              Presence(reinterpret_cast<const void*>(module->SetPosition)));
}

struct Player {
  const KmpModule* module;
  KmpHandle handle = nullptr;
  uint32_t unit = 0;        // 0: the plug-in's render unit
  uint32_t stackOffset = 0;  // "stack": below 16-byte alignment by this many bytes
  uint32_t soundUnit = 0;   // the render unit of the open sound
  uint32_t lengthMs = 0;    // and its length, rate and loop flag
  uint32_t sampleRate = 0;
  bool loops = false;
  std::vector<uint8_t> rendered;
};

bool Open(Player* s, const char* name) {
  if (s->handle != nullptr) s->module->Close(s->handle);
  KmpSoundInfo info;
  std::memset(&info, 0xEE, sizeof info);
  struct OpenCall {
    Player* s;
    const char* name;
    KmpSoundInfo* info;
  } openCall = {s, name, &info};
  CallWithStackOffset(s->stackOffset, [](void* c) {
    OpenCall* o = static_cast<OpenCall*>(c);
    o->s->handle = o->s->module->Open(o->name, o->info);
  }, &openCall);
  if (s->handle == nullptr) {
    std::printf("open %s: failed\n", name);
    return true;
  }
  s->soundUnit = info.unitRender;
  s->lengthMs = info.lengthMs;
  s->sampleRate = info.sampleRate;
  s->loops = info.loop != 0;
  std::printf("open %s: rate %u, channels %u, bits %u, length %u ms, seekable %u, unit %u, loop %u, reserved %u\n",
              name, static_cast<unsigned>(info.sampleRate), static_cast<unsigned>(info.channels),
              static_cast<unsigned>(info.bitsPerSample), static_cast<unsigned>(info.lengthMs),
              static_cast<unsigned>(info.seekable), static_cast<unsigned>(info.unitRender),
              static_cast<unsigned>(info.loop), static_cast<unsigned>(info.reserved));
  return true;
}

bool Render(Player* s, uint32_t total) {
  if (s->handle == nullptr) {
    std::printf("render %u: no sound open\n", static_cast<unsigned>(total));
    return true;
  }
  if (s->rendered.size() + total > kMaxRendered) {
    std::fprintf(stderr, "render %u: more than the harness keeps\n", static_cast<unsigned>(total));
    return false;
  }
  const uint32_t unit = s->unit != 0 ? s->unit : s->soundUnit;
  if (unit == 0) {
    std::printf("render %u: no render unit\n", static_cast<unsigned>(total));
    return true;
  }
  std::vector<uint8_t> buffer(unit + kGuardBytes);
  uint32_t got = 0;
  uint32_t calls = 0;
  bool overrun = false;
  while (got < total) {
    const uint32_t ask = total - got < unit ? total - got : unit;
    std::memset(buffer.data(), kGuardByte, buffer.size());
    struct RenderCall {
      Player* s;
      uint8_t* buffer;
      uint32_t ask;
      uint32_t n;
    } renderCall = {s, buffer.data(), ask, 0};
    CallWithStackOffset(s->stackOffset, [](void* c) {
      RenderCall* r = static_cast<RenderCall*>(c);
      r->n = r->s->module->Render(r->s->handle, r->buffer, r->ask);
    }, &renderCall);
    const uint32_t n = renderCall.n;
    ++calls;
    for (size_t i = ask; i < buffer.size(); ++i) overrun |= buffer[i] != kGuardByte;
    if (n > ask) overrun = true;
    const uint32_t kept = n < ask ? n : ask;
    s->rendered.insert(s->rendered.end(), buffer.begin(), buffer.begin() + kept);
    got += kept;
    if (n < ask) break;
  }
  std::printf("render %u: %u bytes in %u calls%s\n", static_cast<unsigned>(total), static_cast<unsigned>(got),
              static_cast<unsigned>(calls), overrun ? ", WROTE PAST THE BUFFER" : "");
  return !overrun;
}

// Up to `units` render calls of the sound's own unit, appended to *out; stops
// after a short call.
void RenderUnits(const KmpModule* module, KmpHandle handle, uint32_t unit, uint32_t units, std::vector<uint8_t>* out) {
  std::vector<uint8_t> buffer(unit);
  for (uint32_t k = 0; k < units; ++k) {
    const uint32_t n = module->Render(handle, buffer.data(), unit);
    out->insert(out->end(), buffer.begin(), buffer.begin() + (n < unit ? n : unit));
    if (n < unit) return;
  }
}

constexpr uint32_t kUnitsBeforeSeek = 4;
constexpr uint32_t kUnitsAfterSeek = 64;
constexpr uint32_t kUnitsAhead = 16;

bool Next(Player* s, const char* file, const char* next, uint32_t ms) {
  const KmpModule* module = s->module;
  KmpSoundInfo info;
  KmpSoundInfo nextInfo;
  // Each alone first.
  KmpHandle alone = module->Open(file, &info);
  KmpHandle aloneNext = module->Open(next, &nextInfo);
  if (alone == nullptr || aloneNext == nullptr || info.unitRender == 0 || nextInfo.unitRender == 0) {
    std::printf("next %s %s: does not open\n", file, next);
    if (alone != nullptr) module->Close(alone);
    if (aloneNext != nullptr) module->Close(aloneNext);
    return true;
  }
  std::vector<uint8_t> before;
  RenderUnits(module, alone, info.unitRender, kUnitsBeforeSeek, &before);
  const uint32_t aloneAnswer = module->SetPosition(alone, ms);
  std::vector<uint8_t> afterSeek;
  RenderUnits(module, alone, info.unitRender, kUnitsAfterSeek, &afterSeek);
  std::vector<uint8_t> ahead;
  RenderUnits(module, aloneNext, nextInfo.unitRender, kUnitsAhead, &ahead);
  module->Close(alone);
  module->Close(aloneNext);

  KmpHandle playing = module->Open(file, &info);
  KmpHandle following = nullptr;
  uint32_t answer = 0;
  std::vector<uint8_t> played;
  std::vector<uint8_t> playedNext;
  const bool started = host_threads::RunAtOnce(2, [&](int thread) {
    if (thread == 0) {
      std::vector<uint8_t> before;
      RenderUnits(module, playing, info.unitRender, kUnitsBeforeSeek, &before);
      answer = module->SetPosition(playing, ms);
      RenderUnits(module, playing, info.unitRender, kUnitsAfterSeek, &played);
      return;
    }
    KmpSoundInfo followingInfo;
    following = module->Open(next, &followingInfo);
    if (following != nullptr) RenderUnits(module, following, followingInfo.unitRender, kUnitsAhead, &playedNext);
  });
  if (playing != nullptr) module->Close(playing);
  if (following != nullptr) module->Close(following);
  const bool same = started && played == afterSeek && playedNext == ahead && answer == aloneAnswer;
  std::printf("next %s %s %u: seek from the playback thread answered %u; %u bytes after it, %u of the next ahead%s\n",
              file, next, static_cast<unsigned>(ms), static_cast<unsigned>(answer),
              static_cast<unsigned>(played.size()), static_cast<unsigned>(playedNext.size()),
              same ? ", each as alone" : "");
  if (!same) std::printf("CHECK FAILED: playing while the next file opens differs from playing each alone\n");
  if (answer > ms) std::printf("CHECK FAILED: seek %u answered %u, after it\n", static_cast<unsigned>(ms),
                               static_cast<unsigned>(answer));
  return same && answer <= ms;
}

bool Write(const Player* s, const char* path) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "write %s: cannot create\n", path);
    return false;
  }
  const size_t written = s->rendered.empty() ? 0 : std::fwrite(s->rendered.data(), 1, s->rendered.size(), out);
  const bool ok = std::fclose(out) == 0 && written == s->rendered.size();
  std::printf("write %s: %u bytes\n", path, static_cast<unsigned>(s->rendered.size()));
  return ok;
}

int RunScript(Player* s, int count, char** words) {
  for (int i = 0; i < count; ++i) {
    const std::string command = words[i];
    const bool hasArgument = i + 1 < count;
    const char* argument = hasArgument ? words[i + 1] : "";
    uint32_t number = 0;
    bool ok = true;
    if (command == "module") {
      PrintModule(s->module);
      continue;
    }
    if (command == "close") {
      if (s->handle != nullptr) s->module->Close(s->handle);
      s->handle = nullptr;
      std::printf("close\n");
      continue;
    }
    if (command == "null") {
      const uint32_t rendered = s->module->Render(nullptr, nullptr, 4096);
      const uint32_t position = s->module->SetPosition(nullptr, 1000);
      s->module->Close(nullptr);
      std::printf("null handle: render %u, set position %u, close returned\n", static_cast<unsigned>(rendered),
                  static_cast<unsigned>(position));
      continue;
    }
    if (command == "noname") {
      KmpSoundInfo info;
      const KmpHandle empty = s->module->Open("", &info);
      const KmpHandle none = s->module->Open(nullptr, &info);
      if (empty != nullptr) s->module->Close(empty);
      if (none != nullptr) s->module->Close(none);
      std::printf("open with an empty name: %s, with no name: %s\n", empty == nullptr ? "failed" : "OPENED",
                  none == nullptr ? "failed" : "OPENED");
      continue;
    }
    if (!hasArgument) {
      std::fprintf(stderr, "%s: argument missing\n", command.c_str());
      return 2;
    }
    ++i;
    const bool numeric = command == "unit" || command == "render" || command == "seek" || command == "stack";
    if (numeric && !ParseCount(argument, &number)) {
      std::fprintf(stderr, "%s: not a count: %s\n", command.c_str(), argument);
      return 2;
    }
    if (command == "open") {
      ok = Open(s, argument);
    } else if (command == "unit") {
      s->unit = number;
    } else if (command == "stack") {
      if (number % 4 != 0 || number >= 16) {
        std::fprintf(stderr, "stack %u: 0, 4, 8 or 12\n", static_cast<unsigned>(number));
        return 2;
      }
      s->stackOffset = number;
    } else if (command == "render") {
      ok = Render(s, number);
    } else if (command == "seek") {
      const uint32_t reached = s->handle != nullptr ? s->module->SetPosition(s->handle, number) : 0;
      std::printf("seek %u: %u\n", static_cast<unsigned>(number), static_cast<unsigned>(reached));
      // A looping sound's timeline runs on through its loop; another stops at
      // its end. Playback starts at the frame at or before the position.
      const uint32_t expected = s->handle == nullptr                  ? 0
                                : s->loops || number <= s->lengthMs ? number
                                                                    : s->lengthMs;
      const uint32_t frameMs = s->sampleRate != 0 ? 1000 / s->sampleRate + 1 : 0;
      if (reached > expected || expected - reached > frameMs) {
        std::printf("CHECK FAILED: seek %u answered %u, not the position after the seek (%u)\n",
                    static_cast<unsigned>(number), static_cast<unsigned>(reached), static_cast<unsigned>(expected));
        ok = false;
      }
    } else if (command == "write") {
      ok = Write(s, argument);
    } else if (command == "next") {
      uint32_t ms = 0;
      if (i + 2 >= count || !ParseCount(words[i + 2], &ms)) {
        std::fprintf(stderr, "next: NEXT or MS missing\n");
        return 2;
      }
      ok = Next(s, argument, words[i + 1], ms);
      i += 2;
    } else if (command == "hold") {
      std::printf("hold %s: %s\n", argument, HoldForWriting(argument) ? "open for writing" : "failed");
    } else {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 2;
    }
    if (!ok) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The output is compared byte for byte with the native run: no CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <plug-in> <command>...\n", argv[0]);
    return 2;
  }
  void* library = LoadPlugin(argv[1]);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  const KmpGetTestModuleFn getModule = reinterpret_cast<KmpGetTestModuleFn>(FindExport(library, KMP_GET_TEST_MODULE_NAME));
  if (getModule == nullptr) {
    std::fprintf(stderr, "%s exports no %s\n", argv[1], KMP_GET_TEST_MODULE_NAME);
    return 1;
  }
  Player player;
  player.module = getModule();
  if (player.module == nullptr) {
    std::fprintf(stderr, "%s returned no module\n", KMP_GET_TEST_MODULE_NAME);
    return 1;
  }
  const int status = RunScript(&player, argc - 2, argv + 2);
  if (player.handle != nullptr) player.module->Close(player.handle);
  std::fflush(stdout);
  return status;
}
