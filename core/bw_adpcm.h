// CLOVER "bw" ADPCM: 4-bit codes with an adaptive step that starts, per
// channel, at a value stored in the header.
#pragma once

#include <cstdint>

#include "core/bw_adpcm_state.h"

struct CodecEntries;

extern const CodecEntries kBwAdpcmCodec;
