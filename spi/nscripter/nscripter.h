// NScripter NSA/SAR archives: the format record of pembrol, and the decoders
// of its entry methods (LZSS, SPB images, NBZ sounds).
#pragma once

#include <cstdint>

#include "spi/common/archive_frame.h"
#include "spi/nscripter/bit_reader.h"

extern const ArchiveFormat kNscripterFormat;

// The record that the last ReadEntry read, as the index holds it, for a packer
// that copies entries unchanged (the stored size is the entry's compsize).
struct NsaStoredRecord {
  uint32_t layout;  // 0: short records (SAR); 1, 2: long records (NSA)
  uint32_t typeCode;  // 0 where the unpacked size is 0
  uint32_t dataOffset;  // absolute
  uint32_t unpackedSize;
};
NsaStoredRecord LastNsaRecord(ArchiveSource* source);

// Extraction types: the index's type codes, plus the repaired sound entry.
enum NsaType : uint32_t {
  kNsaStored = 0,
  kNsaSpb = 1,
  kNsaLzss = 2,
  kNsaNbz = 4,
  kNsaRepairedWave = 5,
};

constexpr uint32_t kLzssWindowSize = 256;
// LZSS output leaves in pieces of this size when it goes to a file.
constexpr uint32_t kLzssFilePiece = 32768;
// A token writes at most this many bytes past the end of a piece.
constexpr uint32_t kLzssLongestToken = 17;

// pembrol's working buffers behind the OutputSink; the sink's inputBuffer is
// the bit reader's and the bzip2 input.
struct NscripterWork {
  uint8_t outputBuffer[kChunkSize];  // bzip2 output
  // LZSS output: the window's 256 bytes of history, then the piece being
  // staged, then room for the token that completes it.
  uint8_t stage[kLzssWindowSize + kLzssFilePiece + kLzssLongestToken];
  uint32_t staged;  // bytes of the piece not yet written
};

// Writes the staged LZSS output; FinishOutput's flush.
int FlushLzssWindow(OutputSink* sink);

int DecodeLzss(ArchiveSource* source, OutputSink* sink, uint32_t size, ProgressReporter* progress);
// The most that LZSS can produce from `bytes` of input: 17 bytes per 13-bit match.
uint64_t LzssLargestOutput(uint32_t bytes);
// The largest NBZ extraction to memory: a stream that ends before its size
// prefix leaves a block completed to the prefix, which nothing else bounds.
constexpr uint32_t kMaxNbzMemoryOutput = 1u << 28;
// storedSize bounds the image that the data can describe.
int DecodeSpb(ArchiveSource* source, OutputSink* sink, uint32_t size, uint32_t storedSize,
              ProgressReporter* progress);
int DecodeNbz(ArchiveSource* source, OutputSink* sink, uint32_t size, ProgressReporter* progress);

// Size of the 24-bit BMP of a width x height SPB image, in 64 bits.
uint64_t SpbBitmapSize(uint32_t width, uint32_t height);
