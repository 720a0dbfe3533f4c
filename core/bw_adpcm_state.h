// What CLOVER "bw" ADPCM keeps in the Decoder while it plays.
#pragma once

#include <cstdint>

struct BwState {
  uint32_t step[2];         // current step per channel
  uint32_t initialStep[2];  // the header's start values, restored by a reset
};
