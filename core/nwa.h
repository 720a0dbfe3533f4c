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
  uint32_t samplesPerBlock;   // all channels together
  uint32_t bytesPerBlock;     // decoded size of a full block
  uint32_t blockFill;         // decoded bytes of the current block
  uint32_t lastBlockSamples;  // all channels together
  uint32_t blockPos;          // read position in blockBuffer
  uint32_t nextBlock;
  uint8_t fixedBlock[kNwaFixedBlockBytes];
  uint32_t fixedOffsets[kNwaFixedBlockCount];
};

enum NwaHeaderKind {
  kNwaNone,
  kNwaCompressed,
  kNwaUncompressed,
};

extern const CodecEntries kNwaCodec;

ProbeResult ProbeNwa(Decoder* dec, const uint8_t* header, uint32_t streamSize);
NwaHeaderKind NwaCheckHeader(const uint8_t* header, uint32_t streamSize);
// Reset step of the codec: back to block 0 and decode it.
void NwaReset(Decoder* dec);
// Decodes block nextBlock into blockBuffer; 0 when no block is left.
int NwaLoadBlock(Decoder* dec);
int NwaReadBit(Decoder* dec);              // 0, 1, or -1 at the end of the input
int32_t NwaReadBits(Decoder* dec, int width);  // a value of `width` bits, lowest first, or -1
// Frees the tables that live outside the Decoder.
void NwaFreeTables(Decoder* dec);
