// IMA-style ADPCM whose 89 step sizes are read from the file header.
#pragma once

#include <cstdint>

struct Decoder;

struct CodecEntries;

constexpr uint32_t kImaSteps = 89;

struct ImaAdpcmState {
  int32_t stepTable[kImaSteps];  // the header's u16 entries, zero-extended
  // Filled at open from stepTable: the signed difference that code c makes
  // at step index i, at 16 * i + c, so that no step forms its product.
  int32_t difference[kImaSteps * 16];
};

extern const CodecEntries kImaAdpcmCodec;

// The probe's part: the 89 u16 step-table entries as stored; installs the codec.
void ImaSetUp(Decoder* dec, const uint8_t* stepTable);
