// "DVI." ADPCM: IMA-like stereo codes with a step table of its own, in 8-byte
// groups, with a loop that restores the header's step indexes.
#pragma once

#include <cstdint>

struct CodecEntries;

struct DviAdpcmState {
  uint8_t codeGroup[8];      // left codes in bytes 0..3, right in 4..7
  uint8_t loopStepIndex[2];  // left and right step index at the loop start
};

extern const CodecEntries kDviAdpcmCodec;

// The step index that the loop start restores, from its header byte.
uint8_t DviLoopStepIndex(uint8_t headerByte);
