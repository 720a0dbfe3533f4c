// What the XPCM tests share: a file of the container, and a VC-XPCM state
// with its tables built.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec_test_support.h"
#include "core/vc_xpcm.h"

namespace xpcm_test {

constexpr double kPi = 3.14159265358979323846;

// An XPCM file of coding type `kind` (1 VC-XPCM, 2 AD-XPCM, 3 VC-XPCM in zlib)
// and band-shift row `row`: 16-bit samples at 22050 Hz, then `data`.
inline std::vector<uint8_t> XpcmFile(uint8_t kind, uint8_t row, uint32_t channels, uint32_t pcmBytes,
                                     const std::vector<uint8_t>& data) {
  ByteWriter w;
  w.U8('X').U8('P').U8('C').U8('M').U32(pcmBytes).U8(kind).U8(row).U16(0).U16(1).U16(channels).U32(22050);
  w.U32(22050 * 2 * channels).U16(2 * channels).U16(16);
  if (kind == 1 || kind == 3) w.U32(0);
  return w.Bytes(data).bytes();
}

// A VC-XPCM state with its sine and twiddle tables for `row`, as an open builds them.
inline std::unique_ptr<VcXpcmState> StateWithTables(uint32_t row) {
  auto vc = std::make_unique<VcXpcmState>();
  VcBuildTables(vc.get(), row);
  return vc;
}

}  // namespace xpcm_test
