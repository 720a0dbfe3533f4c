// Circus AD-XPCM: one signed byte per sample, added at a per-channel shift
// that adapts from 0 to 8.
#pragma once

#include <cstdint>

struct CodecEntries;
struct Decoder;

extern const CodecEntries kAdXpcmCodec;

// The next sample of `channel`, or kEndOfData.
int32_t AdDecodeSample(Decoder* dec, uint32_t channel);
