// Decoding throughput of sound files through RenderFrames, in the 1024-frame
// calls a player host makes, from memory:
//
//   decode_bench FILE... [--benchmark_format=json ...]
//       one benchmark per file: frames per second, times real time, and the
//       heap calls made while rendering (every one counted, from any code)
//   decode_bench --once FILE        decode the file once and print its frames
//   decode_bench --open-only FILE   open and close it (the baseline of --once)
//
// --once and --open-only are for instruction counts under callgrind.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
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

uint64_t RenderWhole(Decoder* dec, uint8_t* out) {
  uint64_t frames = 0;
  uint32_t n;
  while ((n = RenderFrames(dec, out, kHostChunkFrames)) != 0) frames += n;
  return frames;
}

void DecodeFile(benchmark::State& state, const std::string& path) {
  MemoryStream stream(LoadFile(path), "bench");
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) {
    state.SkipWithError("not a recognised sound file");
    return;
  }
  std::vector<uint8_t> out(kHostChunkFrames * static_cast<size_t>(GetBlockAlign(dec)));
  uint64_t frames = 0;
  uint64_t callsWhileRendering = 0;
  for (auto _ : state) {
    SeekToFrame(dec, 0);
    const uint64_t before = heapCalls.load(std::memory_order_relaxed);
    frames += RenderWhole(dec, out.data());
    callsWhileRendering += heapCalls.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["times_real_time"] =
      benchmark::Counter(static_cast<double>(frames) / GetSampleRate(dec), benchmark::Counter::kIsRate);
  state.counters["heap_calls_rendering"] = static_cast<double>(callsWhileRendering);
  state.SetLabel(GetCodecName(GetCodecId(dec)));
  CloseDecoder(dec);
}

// One pass without the benchmark library, for instruction counts.
int DecodeOnce(const char* path, bool render) {
  MemoryStream stream(LoadFile(path), "bench");
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) {
    std::fprintf(stderr, "decode_bench: %s: not a recognised sound file\n", path);
    return 1;
  }
  static uint8_t out[kHostChunkFrames * 6 * 4];
  const uint64_t frames = render && GetBlockAlign(dec) <= 24 ? RenderWhole(dec, out) : 0;
  std::printf("%llu frames, %u channels, %llu heap calls\n", static_cast<unsigned long long>(frames), GetChannels(dec), static_cast<unsigned long long>(heapCalls.load()));
  CloseDecoder(dec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (strcmp(argv[1], "--once") == 0 || strcmp(argv[1], "--open-only") == 0)) {
    return DecodeOnce(argv[2], strcmp(argv[1], "--once") == 0);
  }
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    benchmark::RegisterBenchmark(path.c_str(), [path](benchmark::State& state) { DecodeFile(state, path); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
