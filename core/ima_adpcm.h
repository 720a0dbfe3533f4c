// IMA-style ADPCM whose 89 step sizes are read from the file header.
#pragma once

#include <cstdint>

#include "core/ima_adpcm_state.h"

struct Decoder;

struct CodecEntries;

extern const CodecEntries kImaAdpcmCodec;

// The probe's part: the 89 u16 step-table entries as stored; installs the codec.
void ImaSetUp(Decoder* dec, const uint8_t* stepTable);
