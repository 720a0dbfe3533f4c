// NScripter LZSS: 256-byte window, 8-bit positions, 4-bit lengths, read as a
// bit stream most significant bit first. The window doubles as the output
// staging buffer, so output leaves in 256-byte pieces.
#include <cstring>

#include "spi/nscripter/nscripter.h"

namespace {

constexpr uint8_t kWindowFill = 0x20;      // unwritten window bytes read as spaces
constexpr uint32_t kPositionBias = 17;     // stored positions count from write position 239
constexpr uint32_t kMinMatch = 2;

uint8_t NextInputByte(ArchiveSource* source, OutputSink* sink, NscripterWork* work) {
  if (work->inputPos >= work->inputFill) {
    // Reads on through the archive: the stored size is not known here. Past
    // the archive's end the stale buffer byte is taken.
    work->inputFill = ReadArchive(source, sink->inputBuffer, kChunkSize);
    work->inputPos = 0;
    if (work->inputFill == 0) work->inputEnded = 1;
  }
  return sink->inputBuffer[work->inputPos++];
}

int PutWindowByte(OutputSink* sink, NscripterWork* work, uint8_t b) {
  work->window[work->windowPos++] = b;
  if (work->windowPos < kLzssWindowSize) return kSpiOk;
  work->windowPos = 0;
  return WriteOutput(sink, work->window, kLzssWindowSize);
}

}  // namespace

void ResetBitReader(OutputSink* sink) {
  NscripterWork* work = SinkWork<NscripterWork>(sink);
  work->inputPos = work->inputFill = work->bitsLeft = 0;
  work->inputEnded = 0;
  memset(work->window, kWindowFill, sizeof(work->window));
}

uint32_t ReadBits(ArchiveSource* source, OutputSink* sink, uint32_t n) {
  NscripterWork* work = SinkWork<NscripterWork>(sink);
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (work->bitsLeft == 0) {
      work->currentByte = NextInputByte(source, sink, work);
      work->bitsLeft = 8;
    }
    --work->bitsLeft;
    value = (value << 1) | ((work->currentByte >> work->bitsLeft) & 1u);
  }
  return value;
}

int FlushLzssWindow(OutputSink* sink) {
  NscripterWork* work = SinkWork<NscripterWork>(sink);
  if (work->windowPos == 0) return kSpiOk;
  const uint32_t pending = work->windowPos;
  work->windowPos = 0;
  return WriteOutput(sink, work->window, pending);
}

uint64_t LzssLargestOutput(uint32_t bytes) {
  constexpr uint64_t kMatchBits = 1 + 8 + 4;
  constexpr uint64_t kLongestMatch = 15 + kMinMatch;
  // One token more for the bits left over, which the last match may be cut from.
  return (uint64_t{bytes} * 8 / kMatchBits + 1) * kLongestMatch;
}

int DecodeLzss(ArchiveSource* source, OutputSink* sink, uint32_t size, ProgressReporter* progress) {
  NscripterWork* work = SinkWork<NscripterWork>(sink);
  ResetBitReader(sink);
  StartSteps(progress, size);
  uint32_t produced = 0;
  while (produced < size) {
    int result = ReportStep(progress, produced);
    if (result != kSpiOk) return result;
    // A whole stream never needs a byte past the archive's end: data that do
    // are cut short (or a read failed), and the rest would be made up.
    if (work->inputEnded) return kSpiIoError;
    if (ReadBits(source, sink, 1) == 1) {
      result = PutWindowByte(sink, work, static_cast<uint8_t>(ReadBits(source, sink, 8)));
      if (result != kSpiOk) return result;
      ++produced;
      continue;
    }
    uint32_t from = (ReadBits(source, sink, 8) + kPositionBias) & 0xFFu;
    uint32_t n = ReadBits(source, sink, 4) + kMinMatch;
    if (work->inputEnded) return kSpiIoError;
    if (n > size - produced) n = size - produced;
    // Byte by byte, so a match may overlap what it writes.
    for (uint32_t i = 0; i < n; ++i) {
      result = PutWindowByte(sink, work, work->window[from]);
      if (result != kSpiOk) return result;
      from = (from + 1) & 0xFFu;
    }
    produced += n;
  }
  return kSpiOk;
}
