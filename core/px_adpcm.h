// jANIS PX ADPCM: 16-byte blocks of a two-byte header and 28 four-bit codes.
#pragma once

#include <cstdint>

struct CodecEntries;
struct Decoder;

constexpr uint32_t kPxBlockBytes = 16;
constexpr uint32_t kPxBlockSamples = 28;

extern const CodecEntries kPxAdpcmCodec;

// The next sample of channel `channel`, or kEndOfData.
int32_t PxDecodeSample(Decoder* dec, uint32_t channel);
