// Decoding throughput of the bundled samples' codecs, from memory, in output
// bytes per second. Run: build/bin/decode_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/decoder.h"

namespace {

struct MemoryStream {
  SoundStream base;
  const std::vector<uint8_t>* data;
  uint32_t pos;
};

MemoryStream* Self(SoundStream* s) { return reinterpret_cast<MemoryStream*>(s); }
SoundStream* AddRef(SoundStream* s) { return s; }
void Release(SoundStream*) {}
uint32_t GetSize(SoundStream* s) { return static_cast<uint32_t>(Self(s)->data->size()); }
uint32_t Read(SoundStream* s, void* buffer, uint32_t count) {
  MemoryStream* m = Self(s);
  const uint32_t size = static_cast<uint32_t>(m->data->size());
  if (m->pos >= size) return 0;
  const uint32_t n = count < size - m->pos ? count : size - m->pos;
  memcpy(buffer, m->data->data() + m->pos, n);
  m->pos += n;
  return n;
}
void Seek(SoundStream* s, uint32_t offset) { Self(s)->pos = offset; }
const char* GetName(SoundStream*) { return "bench"; }
constexpr SoundStreamOps kOps = {AddRef, Release, GetSize, Read, Seek, GetName};

std::vector<uint8_t> LoadSample(const std::string& name) {
  std::ifstream in(std::string(QV_SAMPLES_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes the whole sample once per iteration, 4096 frames per render.
void DecodeWhole(benchmark::State& state, const char* sample) {
  const std::vector<uint8_t> bytes = LoadSample(sample);
  MemoryStream stream = {{&kOps}, &bytes, 0};
  Decoder* dec = OpenDecoder(&stream.base);
  if (dec == nullptr) {
    state.SkipWithError("sample not recognised");
    return;
  }
  std::vector<uint8_t> out(4096 * static_cast<size_t>(GetBlockAlign(dec)));
  uint64_t produced = 0;
  for (auto _ : state) {
    SeekToFrame(dec, 0);
    uint32_t n;
    while ((n = RenderFrames(dec, out.data(), 4096)) != 0) produced += n;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(produced * GetBlockAlign(dec)));
  CloseDecoder(dec);
}

BENCHMARK_CAPTURE(DecodeWhole, RawPcm, "tone.wav");
BENCHMARK_CAPTURE(DecodeWhole, UlawPcm, "voice.mpf");
BENCHMARK_CAPTURE(DecodeWhole, OkiAdpcm, "tone.adp");
BENCHMARK_CAPTURE(DecodeWhole, VcXpcm, "tone_vc.xpcm");
BENCHMARK_CAPTURE(DecodeWhole, AdXpcm, "tone_ad_stereo.xpcm");

}  // namespace
