// BasiL WPD: run-length DPCM, decoded whole at open from four streams.
#pragma once

#include <cstdint>

#include "core/rl_dpcm_state.h"

struct CodecEntries;
struct Decoder;

// The largest decoded sound accepted: about 25 minutes of 44100 Hz stereo,
// which leaves a 32-bit host room for the file and everything else.
constexpr uint32_t kRlMaxPcmBytes = 256u << 20;
constexpr uint32_t kRlHeaderBytes = 68;

extern const CodecEntries kRlDpcmCodec;

// Open step of the probe, once the header fields are set: reads the payload
// (stream size - 68 bytes from 68), decodes it into pcmBuffer and releases the
// stream. False when the sizes are implausible, memory is short or the
// payload cannot be read in full.
bool RlLoadSound(Decoder* dec, uint32_t streamSize);
// The most output bytes a payload of this size can describe.
uint64_t RlMaxPcmBytes(uint32_t payloadBytes);
