// Microsoft ADPCM in the KID "WAF" container, coefficients carried in the file.
#pragma once

#include <cstdint>

#include "core/ms_adpcm_state.h"

struct Decoder;

struct CodecEntries;

extern const CodecEntries kMsAdpcmCodec;

// The frames a data size holds: its whole blocks and as much of a last,
// shorter block as its bytes reach.
uint32_t MsFrames(uint32_t dataBytes, uint32_t blockBytes, uint32_t samplesPerBlock, uint32_t channels);

// The probe's part: the coefficient pairs as stored (two signed 16-bit
// values each), the block geometry and the data size; installs the codec.
void MsSetUp(Decoder* dec, const uint8_t* coefficients, uint32_t pairs, uint32_t blockBytes,
             uint32_t samplesPerBlock, uint32_t dataBytes);
