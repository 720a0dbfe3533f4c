// CLOVER "bw" ADPCM: 4-bit codes with an adaptive step that starts, per
// channel, at a value stored in the header.
#pragma once

#include <cstdint>

struct CodecEntries;
struct Decoder;

struct BwState {
  uint32_t step[2];         // current step per channel
  uint32_t initialStep[2];  // the header's start values, restored by a reset
};

extern const CodecEntries kBwAdpcmCodec;

// The codec's part of ResetDecoder: both steps back to the header values.
void BwReset(Decoder* dec);
// The next sample of channel `channel`, or kEndOfData.
int32_t BwDecodeSample(Decoder* dec, uint32_t channel);
