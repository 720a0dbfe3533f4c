// CLOVER "bw" ADPCM: 4-bit codes with an adaptive step that starts, per
// channel, at a value stored in the header.
#pragma once

#include <cstdint>

struct CodecEntries;

struct BwState {
  uint32_t step[2];         // current step per channel
  uint32_t initialStep[2];  // the header's start values, restored by a reset
};

extern const CodecEntries kBwAdpcmCodec;
