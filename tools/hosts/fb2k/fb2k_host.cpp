// A stand-in for foobar2000 0.8: loads a component file by path, reaches it
// through its export and the objects it returns only, and runs a script of
// host calls.
//
//   fb2k_host <component> <command>...
//
//   client        the client's version and factory list, the library path
//                 handed over, its configuration, the component-version strings
//   test NAME     a new input's file-name check of NAME (the extension after its last dot)
//   flags N       open flags of the following opens (3 at the start: information and decoding)
//   open FILE     a new input checks the name and opens FILE through a reader
//                 over its bytes; the result and every information write in order
//   fetch         run the input to its end: frames, chunks and format
//   seek SECONDS  seek the input
//   write FILE    all PCM fetched so far, each sample as a 32-bit little-endian value × 2^31
//   close         release the input (the end of the script releases it too)
//   unopened      run and seek on an input that has opened nothing
//   threads N FILE
//                 as a player decoding on several threads: N threads at once
//                 each open FILE on inputs of their own and run them to the
//                 end; each must give what a lone input gives. Then N inputs
//                 run on their playback threads while other threads seek
//                 them; seeked to 0 afterwards, each runs the whole length
//
// The same source builds natively (dlopen) and for Windows (LoadLibraryA),
// where it calls the component as the MSVC-built player does, and prints the
// same bytes in both, so the two runs can be compared.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/hosts/fb2k/fb2k_host_side.h"
#include "tools/hosts/harness_files.h"
#include "tools/hosts/host_threads.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#endif

namespace {

using namespace fb2k_host;

// Frames fetched from one input before the harness gives up on its end.
constexpr uint32_t kMaxFetchedFrames = 1u << 22;

std::string GuidText(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.data1),
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
  return text;
}

const char* ServiceName(const Guid& g) {
  if (g == kInputGuid) return "input";
  if (g == kComponentVersionGuid) return "component version";
  return "unknown";
}

// Seconds with six decimals, formatted without the C library's floating
// point so that both builds print the same text.
std::string SecondsText(double seconds) {
  const long long micro = std::llround(seconds * 1e6);
  const unsigned long long magnitude = micro < 0 ? 0ull - static_cast<unsigned long long>(micro) : micro;
  char text[48];
  std::snprintf(text, sizeof text, "%s%llu.%06llu", micro < 0 ? "-" : "", magnitude / 1000000, magnitude % 1000000);
  return text;
}

// What the player passes as the extension: after the last dot of the file
// name, without the dot; empty when the name has none.
std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t separator = path.find_last_of("\\/");
  if (dot == std::string::npos || (separator != std::string::npos && separator > dot)) return std::string();
  return path.substr(dot + 1);
}

// Samples as the harness writes them: 32-bit little-endian.
void AppendSamples(const std::vector<int32_t>& samples, std::vector<uint8_t>* bytes) {
  for (int32_t sample : samples) {
    const uint32_t value = static_cast<uint32_t>(sample);
    for (int b = 0; b < 4; ++b) bytes->push_back(static_cast<uint8_t>(value >> (8 * b)));
  }
}

struct Player {
  Component component;
  unsigned flags = kOpenGetInfo | kOpenDecode;
  void* input = nullptr;
  std::unique_ptr<HostReader> reader;
  std::vector<uint8_t> fetched;  // as written
};

void PrintString(void* service, int slot, const char* what) {
  HostString out;
  CallSlot<void>(service, slot, static_cast<void*>(&out));
  std::printf("  %s: \"%s\"\n", what, out.text.c_str());
}

bool Client(Player* s) {
  void* client = s->component.client;
  std::printf("client version %d\n", CallSlot<int>(client, kGetVersion));
  for (void* factory = CallSlot<void*>(client, kGetServiceList); factory != nullptr; factory = NextFactory(factory)) {
    std::printf("factory %s: %s\n", GuidText(FactoryGuid(factory)).c_str(), ServiceName(FactoryGuid(factory)));
  }
  CallSlot<void>(client, kSetLibraryPath, "C:\\foobar2000\\components\\foo_quorvane.dll", "foo_quorvane.dll");
  CallSlot<void>(client, kServicesInit, true);
  HostConfigWriter config;
  CallSlot<void>(client, kGetConfig, static_cast<void*>(&config));
  CallSlot<void>(client, kSetConfig, static_cast<const void*>(config.bytes.data()), static_cast<int>(config.bytes.size()));
  std::printf("configuration: %u bytes\n", static_cast<unsigned>(config.bytes.size()));
  void* version = CreateService(client, kComponentVersionGuid);
  if (version == nullptr) {
    std::printf("no component-version service\n");
    return false;
  }
  std::printf("component version service:%s\n",
              CreateService(client, kComponentVersionGuid) == version ? " one instance" : " NEW INSTANCES");
  PrintString(version, kGetFileName, "file name");
  PrintString(version, kGetComponentName, "name");
  PrintString(version, kGetComponentVersion, "version");
  PrintString(version, kGetAboutMessage, "about");
  std::printf("  query: %s\n", CallSlot<void*>(version, kServiceQuery, &kComponentVersionGuid) == nullptr ? "null" : "SET");
  const int first = ReleaseService(version);
  std::printf("  release: %d, %d\n", first, ReleaseService(version));
  return true;
}

void CloseInput(Player* s) {
  if (s->input == nullptr) return;
  const int count = ReleaseService(s->input);
  std::printf("close: count %d", count);
  if (s->reader != nullptr && s->reader->references != 1) {
    std::printf(", READER REFERENCES %d", s->reader->references);
  }
  std::printf("\n");
  s->input = nullptr;
  s->reader.reset();
}

void* NewInput(Player* s) {
  void* input = CreateService(s->component.client, kInputGuid);
  if (input == nullptr) std::printf("no input service\n");
  return input;
}

bool Test(Player* s, const char* name) {
  void* input = NewInput(s);
  if (input == nullptr) return false;
  const std::string extension = Extension(name);
  std::printf("test %s (%s): %s\n", name, extension.c_str(), TestFilename(input, name, extension.c_str()) ? "ours" : "not ours");
  std::printf("  release: %d\n", ReleaseService(input));
  return true;
}

bool Open(Player* s, const char* name) {
  CloseInput(s);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, &bytes)) {
    std::fprintf(stderr, "open %s: cannot read\n", name);
    return false;
  }
  s->input = NewInput(s);
  if (s->input == nullptr) return false;
  s->fetched.clear();
  // The host asks for interfaces newer than 0.8's before it opens.
  void* newer = CallSlot<void*>(s->input, kServiceQuery, &kUnknownGuid);
  void* same = CallSlot<void*>(s->input, kServiceQuery, &kInputGuid);
  std::printf("open %s: query unknown %s, query input %s\n", name, newer == nullptr ? "null" : "SET",
              same == s->input ? "self" : "NOT SELF");
  if (same != nullptr) ReleaseService(same);
  const std::string extension = Extension(name);
  std::printf("  file name check: %s, needs reader: %s, can seek: %s\n",
              TestFilename(s->input, name, extension.c_str()) ? "ours" : "not ours",
              CallSlot<bool>(s->input, kNeedsReader) ? "yes" : "no",
              CallSlot<bool>(s->input, kInputCanSeek) ? "yes" : "no");
  s->reader.reset(new HostReader(std::move(bytes)));
  HostFileInfo info(std::string("file://") + name);
  const bool opened = OpenInput(s->input, s->reader.get(), &info, s->flags);
  std::printf("  open with flags %u: %s\n", s->flags, opened ? "opened" : "failed");
  for (const std::string& write : info.writes) {
    if (write == "length") {
      std::printf("  length %s s\n", SecondsText(info.length).c_str());
    } else {
      std::printf("  %s\n", write.c_str());
    }
  }
  return true;
}

bool Fetch(Player* s) {
  if (s->input == nullptr) {
    std::printf("fetch: no input\n");
    return true;
  }
  Fetched fetched;
  FetchAll(s->input, kMaxFetchedFrames, &fetched);
  AppendSamples(fetched.samples, &s->fetched);
  std::printf("fetch: %u frames in %u chunks (largest %u), %u Hz, %u channels, then %d\n",
              static_cast<unsigned>(fetched.frames), static_cast<unsigned>(fetched.chunks),
              static_cast<unsigned>(fetched.largestChunk), fetched.sampleRate, fetched.channels, fetched.last);
  if (fetched.invalidChunk) std::printf("  A CHUNK THE HOST REFUSES\n");
  if (fetched.frames >= kMaxFetchedFrames) std::printf("  NO END AFTER %u FRAMES\n", static_cast<unsigned>(kMaxFetchedFrames));
  return !fetched.invalidChunk && fetched.frames < kMaxFetchedFrames;
}

bool Write(const Player* s, const char* path) {
  if (!WriteWholeFile(path, s->fetched.data(), s->fetched.size())) {
    std::fprintf(stderr, "write %s: cannot write\n", path);
    return false;
  }
  std::printf("write %s: %u samples\n", path, static_cast<unsigned>(s->fetched.size() / 4));
  return true;
}

bool Unopened(Player* s) {
  void* input = NewInput(s);
  if (input == nullptr) return false;
  HostAudioChunk chunk;
  const int run = CallSlot<int>(input, kRun, static_cast<void*>(&chunk));
  const bool seek = SeekInput(input, 1.0);
  std::printf("unopened input: run %d, seek %s, release %d\n", run, seek ? "true" : "false", ReleaseService(input));
  return true;
}

// One input of a thread: opened over its own reader, or null.
struct ThreadInput {
  void* input = nullptr;
  std::unique_ptr<HostReader> reader;
  ThreadInput(Player* s, const std::string& name, const std::vector<uint8_t>& bytes) {
    input = CreateService(s->component.client, kInputGuid);
    if (input == nullptr) return;
    reader.reset(new HostReader(bytes));
    HostFileInfo info(std::string("file://") + name);
    if (!OpenInput(input, reader.get(), &info, kOpenGetInfo | kOpenDecode)) {
      ReleaseService(input);
      input = nullptr;
    }
  }
  ~ThreadInput() {
    if (input != nullptr) ReleaseService(input);
  }
  ThreadInput(const ThreadInput&) = delete;
  ThreadInput& operator=(const ThreadInput&) = delete;
};

constexpr int kThreadRounds = 3;
constexpr int kRunsWhileSeeking = 400;

bool Threads(Player* s, int count, const char* name) {
  std::vector<uint8_t> bytes;
  if (count < 1 || count > 64 || !ReadWholeFile(name, &bytes)) {
    std::fprintf(stderr, "threads %d %s: cannot run\n", count, name);
    return false;
  }
  Fetched lone;
  {
    ThreadInput one(s, name, bytes);
    if (one.input == nullptr) {
      std::printf("threads %d %s: does not open\n", count, name);
      return true;
    }
    FetchAll(one.input, kMaxFetchedFrames, &lone);
  }
  host_threads::Lock lock;
  int runs = 0;
  int differing = 0;
  bool started = host_threads::RunAtOnce(count, [&](int /*thread*/) {
    for (int round = 0; round < kThreadRounds; ++round) {
      ThreadInput mine(s, name, bytes);
      Fetched fetched;
      if (mine.input != nullptr) FetchAll(mine.input, kMaxFetchedFrames, &fetched);
      host_threads::Guard guard(lock);
      ++runs;
      if (mine.input == nullptr || fetched.samples != lone.samples || fetched.last != lone.last) ++differing;
    }
  });
  std::printf("threads %d %s: lone input %u frames; %d inputs on %d threads, %d differ\n", count, name,
              static_cast<unsigned>(lone.frames), runs, count, differing);
  bool ok = started && differing == 0 && runs == count * kThreadRounds;
  // Seeks from other threads while the playback threads run.
  std::vector<std::unique_ptr<ThreadInput>> seeked;
  for (int i = 0; i < count; ++i) seeked.emplace_back(new ThreadInput(s, name, bytes));
  const double length = lone.sampleRate != 0 ? static_cast<double>(lone.frames) / lone.sampleRate : 1.0;
  std::vector<std::atomic<bool>> playing(static_cast<size_t>(count));
  for (std::atomic<bool>& flag : playing) flag = true;
  started = host_threads::RunAtOnce(2 * count, [&](int thread) {
    const size_t pair = static_cast<size_t>(thread / 2);
    void* input = seeked[pair]->input;
    if (thread % 2 == 0) {
      // The playback thread runs on through the end, as seeks bring it back.
      for (int k = 0; k < kRunsWhileSeeking && input != nullptr; ++k) {
        HostAudioChunk chunk;
        CallSlot<int>(input, kRun, static_cast<void*>(&chunk));
      }
      playing[pair] = false;
      return;
    }
    for (int k = 0; playing[pair] && input != nullptr; ++k) {
      SeekInput(input, length * ((k * 37) % 100) / 100.0);
      host_threads::Pause();
    }
  }) && started;
  // Then from the start again, the whole length. (Not the same samples: a
  // codec may carry its history across a seek.)
  int wrong = 0;
  for (const std::unique_ptr<ThreadInput>& one : seeked) {
    Fetched fetched;
    if (one->input != nullptr && SeekInput(one->input, 0.0)) FetchAll(one->input, kMaxFetchedFrames, &fetched);
    if (fetched.frames != lone.frames || fetched.last != lone.last || fetched.invalidChunk) ++wrong;
  }
  std::printf("threads %d %s: %d inputs seeked from other threads, then from 0: %d of another length\n", count,
              name, count, wrong);
  ok = ok && started && wrong == 0;
  if (!ok) std::printf("CHECK FAILED: inputs on several threads differ from a lone one\n");
  return ok;
}

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

int RunScript(Player* s, int count, char** words) {
  for (int i = 0; i < count; ++i) {
    const std::string command = words[i];
    bool ok = true;
    if (command == "client") {
      ok = Client(s);
    } else if (command == "fetch") {
      ok = Fetch(s);
    } else if (command == "close") {
      CloseInput(s);
    } else if (command == "unopened") {
      ok = Unopened(s);
    } else {
      if (i + 1 >= count) {
        std::fprintf(stderr, "%s: argument missing\n", command.c_str());
        return 2;
      }
      const char* argument = words[++i];
      double number = 0;
      const bool numeric = command == "flags" || command == "seek" || command == "threads";
      if (numeric && !ParseNumber(argument, &number)) {
        std::fprintf(stderr, "%s: not a number: %s\n", command.c_str(), argument);
        return 2;
      }
      if (command == "test") {
        ok = Test(s, argument);
      } else if (command == "flags") {
        s->flags = static_cast<unsigned>(number);
      } else if (command == "open") {
        ok = Open(s, argument);
      } else if (command == "seek") {
        if (s->input == nullptr) {
          std::printf("seek %s: no input\n", argument);
        } else {
          std::printf("seek %s: %s\n", argument, SeekInput(s->input, number) ? "true" : "false");
        }
      } else if (command == "write") {
        ok = Write(s, argument);
      } else if (command == "threads") {
        if (i + 1 >= count) {
          std::fprintf(stderr, "threads: file missing\n");
          return 2;
        }
        ok = Threads(s, static_cast<int>(number), words[++i]);
      } else {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
      }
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
    std::fprintf(stderr, "usage: %s <component> <command>...\n", argv[0]);
    return 2;
  }
  Player player;
  std::string error;
  if (!LoadComponent(argv[1], &player.component, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int status = RunScript(&player, argc - 2, argv + 2);
  CloseInput(&player);
  CallSlot<void>(player.component.client, kServicesInit, false);
  std::fflush(stdout);
  return status;
}
