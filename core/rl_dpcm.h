// BasiL WPD: run-length DPCM, decoded whole at open from four streams.
#pragma once

#include <cstdint>

struct CodecEntries;
struct Decoder;

// The decoded sound stays in memory; the stream is let go at open.
struct RlState {
  uint8_t* pcmBuffer;  // pcmBytes long, owned by the Decoder
  uint32_t readPos;    // next byte of pcmBuffer to hand out
};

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
