// VisualArts NWA: bit-packed DPCM blocks, or stored PCM.
#pragma once

#include <cstdint>

#include "core/codec.h"

constexpr uint32_t kNwaHeaderBytes = 0x2C;

extern const CodecEntries kNwaDpcmCodec;

// The probe's part for a compressed header it accepted, the format already
// set: reads the block table and installs the codec, or refuses.
ProbeResult NwaSetUp(Decoder* dec, const uint8_t* header, uint32_t streamSize, Refusal* why);
// Frees the offset table when it lives outside the Decoder.
void NwaFreeTables(Decoder* dec);
