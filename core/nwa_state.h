// What VisualArts NWA keeps in the Decoder while it plays.
#pragma once

#include <cstdint>

constexpr uint32_t kNwaFixedBlockBytes = 65536;
constexpr uint32_t kNwaFixedBlockCount = 16420;
// The most blocks a header may name: an offset table of 64 MiB, which a file
// must hold byte for byte anyway, stays allocatable on a 32-bit host.
constexpr uint32_t kNwaMaxBlockCount = 1u << 24;

struct NwaState {
  uint32_t* blockOffsets;   // fixedOffsets, or a heap block when there are more blocks
  int32_t compressionLevel;
  uint32_t blockCount;
  uint32_t samplesPerBlock;   // all channels together
  uint32_t bytesPerBlock;     // decoded size of a full block
  uint32_t blockFill;         // decoded bytes of the current piece
  uint32_t lastBlockSamples;  // all channels together
  uint32_t blockPos;          // read position in blockBuffer
  uint32_t nextBlock;
  uint32_t framesLeft;        // frames of the current block not yet decoded
  uint32_t inputEnded;        // the block's input has ended: every later code decodes to 0
  uint32_t runLeft;           // level 5 mono: samples still to repeat the value
  uint32_t intactBlocks;      // of blockCount, those whose bytes are all in a file cut short
  // A block larger than this is decoded in pieces, the running values and
  // the bit position carrying over from piece to piece.
  uint8_t blockBuffer[kNwaFixedBlockBytes];
  uint32_t fixedOffsets[kNwaFixedBlockCount];
};
