// Opens arbitrary bytes as a sound, renders, seeks and loops: every container
// check and every codec is reachable from here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decoder.h"
#include "core/vc_xpcm.h"
#include "tests/support/memory_stream.h"

namespace {

// Enough to cross several blocks of every codec, small enough to stay fast.
constexpr uint32_t kMaxFramesPerInput = 1 << 16;
constexpr uint32_t kChunkFrames = 4096;
// Wide frames count by their bytes: VC-XPCM's LZ stage turns a few input
// bytes into any number of transform frames, and blockAlign may be 65535.
constexpr uint32_t kMaxChunkBytes = kChunkFrames * 4;
constexpr uint64_t kMaxBytesPerInput = uint64_t{kMaxFramesPerInput} * 4;
// Each VC-XPCM frame of output costs a 4096-point transform whose
// control flow does not depend on the data: a few frames reach every path.
constexpr uint64_t kMaxVcXpcmBytesPerInput = 4 * uint64_t{kVcOutputBytes};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  MemoryStream stream(std::vector<uint8_t>(data, data + size), "fuzz/input.bin");
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) {
    if (stream.refs != 1) __builtin_trap();
    return 0;
  }
  const uint32_t blockAlign = GetBlockAlign(dec);
  if (blockAlign > 65536) {
    CloseDecoder(dec);
    return 0;
  }
  const uint32_t chunkFrames = blockAlign <= 4 ? kChunkFrames : (kMaxChunkBytes + blockAlign - 1) / blockAlign;
  static std::vector<uint8_t> out;
  out.resize(static_cast<size_t>(chunkFrames) * blockAlign);

  // The last bytes steer looping and the seek targets.
  const uint8_t steer = size > 0 ? data[size - 1] : 0;
  SetLoopEnabled(dec, steer & 1);
  uint32_t rendered = 0;
  const uint64_t maxBytes = GetCodecId(dec) == kCodecVcXpcm ? kMaxVcXpcmBytesPerInput : kMaxBytesPerInput;
  while (rendered < kMaxFramesPerInput && uint64_t{rendered} * blockAlign < maxBytes) {
    const uint32_t n = RenderFrames(dec, out.data(), chunkFrames);
    if (n > chunkFrames) __builtin_trap();
    if (n == 0) break;
    rendered += n;
  }
  const uint32_t total = GetTotalFrames(dec);
  const uint32_t targets[] = {0, total / 2, total, total + 17, steer * 977u};
  for (uint32_t target : targets) {
    // Seeking decodes forward: keep it bounded.
    if (target > kMaxFramesPerInput * 4u || uint64_t{target} * blockAlign > 4 * kMaxBytesPerInput) continue;
    SeekToFrame(dec, target);
    RenderFrames(dec, out.data(), chunkFrames);
  }
  CloseDecoder(dec);
  if (stream.refs != 1) __builtin_trap();
  return 0;
}
