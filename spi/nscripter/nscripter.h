// NScripter NSA/SAR archives: the format record of pembrol, and the decoders
// of its entry methods (LZSS, SPB images, NBZ sounds).
#pragma once

#include <cstdint>

#include "spi/common/archive_frame.h"

extern const ArchiveFormat kNscripterFormat;

// Extraction types: the index's type codes, plus the repaired sound entry.
enum NsaType : uint32_t {
  kNsaStored = 0,
  kNsaSpb = 1,
  kNsaLzss = 2,
  kNsaNbz = 4,
  kNsaRepairedWave = 5,
};

constexpr uint32_t kLzssWindowSize = 256;

// pembrol's working buffers behind the OutputSink; the sink's inputBuffer is
// the bit reader's and the bzip2 input.
struct NscripterWork {
  uint8_t outputBuffer[kChunkSize];  // bzip2 output
  uint8_t window[kLzssWindowSize];   // LZSS window, also the output staging buffer
  uint32_t inputPos;
  uint32_t inputFill;
  uint32_t bitsLeft;  // unread bits of currentByte, 0..8
  uint32_t windowPos;  // 0 from the sink's creation
  uint8_t currentByte;
  uint8_t inputEnded;  // the archive had no more bytes for the bit reader
};

// Bit reader over the archive from its current position, most significant bit first.
void ResetBitReader(OutputSink* sink);
uint32_t ReadBits(ArchiveSource* source, OutputSink* sink, uint32_t n);
// Writes the window's pending bytes; FinishOutput's flush.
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
