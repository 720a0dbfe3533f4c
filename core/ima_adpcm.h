// IMA-style ADPCM whose 89 step sizes are read from the file header.
#pragma once

#include <cstdint>

#include "core/probe.h"

struct CodecEntries;

struct ImaAdpcmState {
  int32_t stepTable[89];  // the header's u16 entries, zero-extended
};

extern const CodecEntries kImaAdpcmCodec;

ProbeResult ProbeIma(Decoder* dec, const uint8_t* header, uint32_t streamSize);
