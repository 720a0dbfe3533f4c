// What "DVI." ADPCM keeps in the Decoder while it plays.
#pragma once

#include <cstdint>

struct DviAdpcmState {
  uint8_t codeGroup[8];      // left codes in bytes 0..3, right in 4..7
  uint8_t loopStepIndex[2];  // left and right step index at the loop start
};
