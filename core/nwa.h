// VisualArts NWA: bit-packed DPCM blocks, or stored PCM.
#pragma once

#include <cstdint>

#include "core/probe.h"

struct CodecEntries;

constexpr uint32_t kNwaFixedBlockBytes = 65536;
constexpr uint32_t kNwaFixedBlockCount = 16420;
// The most blocks a header may name: an offset table of 64 MiB, which a file
// must hold byte for byte anyway, stays allocatable on a 32-bit host.
constexpr uint32_t kNwaMaxBlockCount = 1u << 24;

struct NwaState {
  // Always fixedBlock: a block larger than it is decoded in pieces, the
  // running values and the bit position carrying over from piece to piece.
  uint8_t* blockBuffer;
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
// Starts block nextBlock and decodes its first piece into blockBuffer; 0
// when no block is left.
int NwaLoadBlock(Decoder* dec);
int NwaReadBit(Decoder* dec);              // 0, 1, or -1 at the end of the input
int32_t NwaReadBits(Decoder* dec, int width);  // a value of `width` bits, lowest first, or -1
// Frees the offset table when it lives outside the Decoder.
void NwaFreeTables(Decoder* dec);
