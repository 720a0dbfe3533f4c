// Decoding throughput of sound files through RenderFrames, in the 1024-frame
// calls a player host makes, from memory:
//
//   decode_bench [--call=N] FILE... [--benchmark_format=json ...]
//       one benchmark per file, in calls of N frames (1024 by default):
//       frames per second, times real time, and the heap calls made while
//       rendering (every one counted, from any code)
//   decode_bench --once FILE [CALL] decode the file once and print its frames
//   decode_bench --open-only FILE   open and close it (the baseline of --once)
//
// --once and --open-only are for instruction counts under callgrind. CALL is
// the size of each RenderFrames call: frames (1024 by default, as KbMedia
// Player asks; foobar2000 asks 4096), bytes with a "b" after the number
// (Winamp 3 asks 4096b), or "all" for one call over the whole sound, which
// leaves no per-call cost to compare with.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "tests/support/memory_stream.h"

// Every heap call of the process is counted: rendering must make none.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}
namespace {
std::atomic<uint64_t> heapCalls{0};
}  // namespace
extern "C" void* malloc(size_t size) {
  heapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  heapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  heapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}

namespace {

constexpr uint32_t kHostChunkFrames = 1024;

std::vector<uint8_t> LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Calls of `call` frames to the end of the sound; the last asks only for
// what is left, so that no size decodes past the end more than another.
uint64_t RenderWhole(Decoder* dec, uint8_t* out, uint32_t call = kHostChunkFrames) {
  uint64_t frames = 0;
  for (;;) {
    const uint64_t left = GetTotalFrames(dec) > frames ? GetTotalFrames(dec) - frames : 0;
    if (left == 0) return frames;
    const uint32_t ask = left < call ? static_cast<uint32_t>(left) : call;
    const uint32_t n = RenderFrames(dec, out, ask);
    frames += n;
    if (n < ask) return frames;
  }
}

// The frames of one call: CALL as --once takes it, 0 if it is not a size.
uint32_t CallFrames(const char* call, const Decoder* dec) {
  if (strcmp(call, "all") == 0) return GetTotalFrames(dec) > 0 ? GetTotalFrames(dec) : 1;
  char* end = nullptr;
  const unsigned long n = std::strtoul(call, &end, 10);
  if (end == call || n == 0 || n > (1u << 28)) return 0;
  if (strcmp(end, "b") == 0) return static_cast<uint32_t>(n) / GetBlockAlign(dec);
  return *end == '\0' ? static_cast<uint32_t>(n) : 0;
}

// The frames of each call in the benchmarks (--call=N).
uint32_t gCallFrames = kHostChunkFrames;

void DecodeFile(benchmark::State& state, const std::string& path) {
  const std::vector<uint8_t> bytes = LoadFile(path);
  MemoryStream stream(bytes, "bench");
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) {
    state.SkipWithError("not a recognised sound file");
    return;
  }
  std::vector<uint8_t> out(gCallFrames * static_cast<size_t>(GetBlockAlign(dec)));
  uint64_t frames = 0;
  uint64_t callsWhileRendering = 0;
  for (auto _ : state) {
    SeekToFrame(dec, 0);
    const uint64_t before = heapCalls.load(std::memory_order_relaxed);
    frames += RenderWhole(dec, out.data(), gCallFrames);
    callsWhileRendering += heapCalls.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["times_real_time"] =
      benchmark::Counter(static_cast<double>(frames) / GetSampleRate(dec), benchmark::Counter::kIsRate);
  state.counters["heap_calls_rendering"] = static_cast<double>(callsWhileRendering);
  // NWA at levels 3 to 5 is a row of its own: other field widths, and runs.
  std::string label = GetCodecName(GetCodecId(dec));
  if (GetCodecId(dec) == kCodecNwaDpcm && bytes.size() > 8 && bytes[8] >= 3) label += " " + std::to_string(bytes[8]);
  state.SetLabel(label);
  CloseDecoder(dec);
}

// One pass without the benchmark library, for instruction counts.
int DecodeOnce(const char* path, bool render, const char* call) {
  MemoryStream stream(LoadFile(path), "bench");
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) {
    std::fprintf(stderr, "decode_bench: %s: not a recognised sound file\n", path);
    return 1;
  }
  const uint32_t frames = CallFrames(call, dec);
  if (frames == 0) {
    std::fprintf(stderr, "decode_bench: %s: not a call size\n", call);
    CloseDecoder(dec);
    return 2;
  }
  std::vector<uint8_t> out(static_cast<size_t>(frames) * GetBlockAlign(dec));
  const uint64_t decoded = render ? RenderWhole(dec, out.data(), frames) : 0;
  std::printf("%llu frames, %u channels, %llu heap calls\n", static_cast<unsigned long long>(decoded),
              GetChannels(dec), static_cast<unsigned long long>(heapCalls.load()));
  CloseDecoder(dec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && (strcmp(argv[1], "--once") == 0 || strcmp(argv[1], "--open-only") == 0)) {
    return DecodeOnce(argv[2], strcmp(argv[1], "--once") == 0, argc == 4 ? argv[3] : "1024");
  }
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    if (path.rfind("--call=", 0) == 0) {
      gCallFrames = static_cast<uint32_t>(std::strtoul(path.c_str() + 7, nullptr, 10));
      if (gCallFrames == 0) gCallFrames = kHostChunkFrames;
      continue;
    }
    benchmark::RegisterBenchmark(path.c_str(), [path](benchmark::State& state) { DecodeFile(state, path); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
