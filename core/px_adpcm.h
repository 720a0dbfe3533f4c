// jANIS PX ADPCM: 16-byte blocks of a two-byte header and 28 four-bit codes.
#pragma once

#include <cstdint>

struct CodecEntries;

constexpr uint32_t kPxBlockBytes = 16;
constexpr uint32_t kPxBlockSamples = 28;

extern const CodecEntries kPxAdpcmCodec;
