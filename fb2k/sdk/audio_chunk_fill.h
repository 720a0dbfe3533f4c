// Filling the host's audio_chunk from integer PCM, which the host's chunk
// has no slot for.
#pragma once

#include <cstdint>

#include "fb2k/sdk/fb2k_abi.h"

namespace fb2k {

// Little-endian integer samples, interleaved, become doubles of value /
// 2^(bits-1): unsigned at 8 bits, signed at 16, 24 and 32. False (the chunk
// holds nothing usable) for another width, for a rate or a channel count that
// the host refuses in a chunk, for no whole sample, or when the chunk cannot
// take the samples.
bool SetChunkFromPcm(audio_chunk* chunk, const uint8_t* pcm, uint32_t bytes, uint32_t sampleRate,
                     uint32_t channels, uint32_t bitsPerSample);

}  // namespace fb2k
