// What the IMA-style ADPCM keeps in the Decoder while it plays.
#pragma once

#include <cstdint>

constexpr uint32_t kImaSteps = 89;

struct ImaAdpcmState {
  int32_t stepTable[kImaSteps];  // the header's u16 entries, zero-extended
  // Filled at open from stepTable: the signed difference that code c makes
  // at step index i, at 16 * i + c, so that no step forms its product.
  int32_t difference[kImaSteps * 16];
};
