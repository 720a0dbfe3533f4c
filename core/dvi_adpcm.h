// "DVI." ADPCM: IMA-like stereo codes with a step table of its own, in 8-byte
// groups, with a loop that restores the header's step indexes.
#pragma once

#include <cstdint>

#include "core/dvi_adpcm_state.h"

struct CodecEntries;

extern const CodecEntries kDviAdpcmCodec;

// The step index that the loop start restores, from its header byte.
uint8_t DviLoopStepIndex(uint8_t headerByte);
