// The loop files beside an NWA sound (Gameexe.ini, NWAINFO.INI) as arbitrary
// bytes: the first part up to a NUL byte is one file, the rest the other.
// The loop they give, if any, is then played through its end twice.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/decoder.h"
#include "core/game_loop.h"
#include "platform/byte_order.h"
#include "tests/support/memory_stream.h"

namespace {

// A mono 16-bit NWA of one block of 2000 samples, codes all 0.
std::vector<uint8_t> Track() {
  std::vector<uint8_t> b(48 + 2 + 750, 0);
  const uint32_t fields[] = {0x00100001u, 22050, 0, 0, 1, 4000, static_cast<uint32_t>(b.size()), 2000, 2000, 2000, 0};
  for (uint32_t i = 0; i < 11; ++i) WriteLE32(b.data() + 4 * i, fields[i]);
  WriteLE32(b.data() + 44, 48);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MemoryStream stream(Track(), "BGM01.nwa");
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) __builtin_trap();
  const uint8_t* split = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t first = split != nullptr ? static_cast<size_t>(split - data) : size;
  const char* text = reinterpret_cast<const char*>(data);
  ApplyGameLoopFromText(dec, text, static_cast<uint32_t>(first), first < size ? text + first + 1 : nullptr,
                        first < size ? static_cast<uint32_t>(size - first - 1) : 0);
  const uint32_t total = GetTotalFrames(dec);
  const uint32_t loop = GetLoopFrames(dec);
  if (loop > total || total > 2000) __builtin_trap();
  SetLoopEnabled(dec, 1);
  uint8_t out[2 * 1024];
  for (uint32_t played = 0; played < 2 * total + 100;) {
    const uint32_t n = RenderFrames(dec, out, 1024);
    if (n == 0) break;
    played += n;
  }
  CloseDecoder(dec);
  return 0;
}
