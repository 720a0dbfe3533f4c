// VisualArts NWA: bit-packed DPCM blocks, or stored PCM.
#pragma once

#include <cstdint>

#include "core/probe.h"

struct CodecEntries;

constexpr uint32_t kNwaFixedBlockBytes = 65536;
constexpr uint32_t kNwaFixedBlockCount = 16420;

struct NwaState {
  uint8_t* blockBuffer;     // fixedBlock, or a heap block when a block is larger
  uint32_t* blockOffsets;   // fixedOffsets, or a heap block when there are more blocks
  int32_t compressionLevel;
  uint32_t blockCount;
  uint32_t samplesPerBlock;
  uint32_t bytesPerBlock;
  uint32_t blockFill;
  uint32_t lastBlockSamples;
  uint32_t blockPos;
  uint32_t nextBlock;
  uint8_t fixedBlock[kNwaFixedBlockBytes];
  uint32_t fixedOffsets[kNwaFixedBlockCount];
};

extern const CodecEntries kNwaCodec;

ProbeResult ProbeNwa(Decoder* dec, const uint8_t* header, uint32_t streamSize);
// Reset step of the codec: back to block 0 and decode it.
void NwaReset(Decoder* dec);
// Frees the tables that live outside the Decoder.
void NwaFreeTables(Decoder* dec);
