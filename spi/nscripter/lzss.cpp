// NScripter LZSS: 256-byte window, 8-bit positions, 4-bit lengths, read as a
// bit stream most significant bit first. The window is the last 256 bytes of
// the staged output, so a match reads from the staging area itself.
#include <cstring>

#include "spi/nscripter/nscripter.h"

namespace {

constexpr uint8_t kWindowFill = 0x20;   // unwritten window bytes read as spaces
constexpr uint32_t kPositionBias = 17;  // stored positions count from write position 239
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kLiteralBits = 1 + 8;
constexpr uint32_t kLengthBits = 4;
constexpr uint32_t kShortCopy = 16;  // every match but the longest fits one copy of this size
static_assert(kShortCopy + 1 == kLzssLongestToken, "a token writes at most kShortCopy + 1 bytes");

// Writes the piece [window, window + piece) and keeps its last 256 bytes, and
// what the last token wrote past it, as the window of the next one.
int WritePiece(OutputSink* sink, uint8_t* stage, uint32_t* at, uint32_t piece) {
  const int result = WriteOutput(sink, stage + kLzssWindowSize, piece);
  *at -= piece;
  memmove(stage, stage + piece, *at);
  return result;
}

}  // namespace

int FlushLzssWindow(OutputSink* sink) {
  NscripterWork* work = SinkWork<NscripterWork>(sink);
  if (work->staged == 0) return kSpiOk;
  const uint32_t pending = work->staged;
  work->staged = 0;
  return WriteOutput(sink, work->stage + kLzssWindowSize, pending);
}

uint64_t LzssLargestOutput(uint32_t bytes) {
  constexpr uint64_t kMatchBits = 1 + 8 + 4;
  constexpr uint64_t kLongestMatch = 15 + kMinMatch;
  // One token more for the bits left over, which the last match may be cut from.
  return (uint64_t{bytes} * 8 / kMatchBits + 1) * kLongestMatch;
}

int DecodeLzss(ArchiveSource* source, OutputSink* sink, uint32_t size, ProgressReporter* progress) {
  NscripterWork* work = SinkWork<NscripterWork>(sink);
  uint8_t* const stage = work->stage;
  memset(stage, kWindowFill, kLzssWindowSize);
  // A memory block takes the window's own 256-byte pieces at the cost of a
  // copy; a file takes large pieces, one system call each.
  const uint32_t piece = sink->mode == kSpiMemory ? kLzssWindowSize : kLzssFilePiece;
  uint32_t at = kLzssWindowSize;  // write position in stage; the window position is at mod 256
  BitReader bits = StartBitReader(sink);
  StartSteps(progress, size);
  uint32_t produced = 0;
  // The next progress step, the end of the piece and the end of the entry,
  // as output counts: the token loop tests only the nearest.
  uint64_t nextStep = 0;
  uint64_t pieceDone = piece;
  while (produced < size) {
    if (produced >= nextStep) {
      const int result = ReportStep(progress, produced);
      if (result != kSpiOk) return result;
      nextStep = (produced | 0xFFFFu) + uint64_t{1};
    }
    uint64_t stop = nextStep < pieceDone ? nextStep : pieceDone;
    if (stop > size) stop = size;
    while (produced < stop) {
      // A whole stream never needs a byte past the archive's end: data that
      // do are cut short (or a read failed), and the rest would be made up.
      if (bits.ended) return kSpiIoError;
      EnsureBits(bits, source, sink, kLiteralBits);
      const uint32_t token = TakeBits(bits, kLiteralBits);
      if (token & 0x100u) {
        stage[at++] = static_cast<uint8_t>(token);
        ++produced;
        continue;
      }
      const uint32_t from = (token + kPositionBias) & 0xFFu;
      uint32_t n = ReadBits(bits, source, sink, kLengthBits) + kMinMatch;
      if (bits.ended) return kSpiIoError;
      if (n > size - produced) n = size - produced;
      // The window byte `from` was written 1..256 bytes ago. A match may
      // overlap what it writes: byte by byte then, as the format defines it.
      const uint32_t distance = kLzssWindowSize - ((from - at) & 0xFFu);
      const uint8_t* copy = stage + at - distance;
      uint8_t* out = stage + at;
      if (distance >= kShortCopy) {
        // Sixteen bytes at once whatever n is: the bytes past n are staging
        // room that later output overwrites.
        memcpy(out, copy, kShortCopy);
        if (n > kShortCopy) out[kShortCopy] = copy[kShortCopy];
      } else {
        for (uint32_t i = 0; i < n; ++i) out[i] = copy[i];
      }
      at += n;
      produced += n;
    }
    if (produced >= pieceDone) {
      const int result = WritePiece(sink, stage, &at, piece);
      if (result != kSpiOk) return result;
      pieceDone += piece;
    }
  }
  work->staged = at - kLzssWindowSize;
  return kSpiOk;
}
