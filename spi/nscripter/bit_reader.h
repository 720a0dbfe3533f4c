// The bit reader of the LZSS and SPB decoders: inline takes from a copy in
// locals, with the refill that reads the archive beside them in bit_reader.cpp.
#pragma once

#include <cstdint>

#include "spi/common/archive_frame.h"

// The bit reader over the archive from its current position, most significant
// bit first. A decoder keeps a copy in locals and reads from it with
// BitsLeft/TakeBits; only a refill that needs the archive goes out of line.
struct BitReader {
  uint64_t bits;  // unread bits from the top; below them at most part of *next
  uint32_t count;  // unread bits in `bits`
  uint32_t ended;  // a byte past the archive's end was taken
  const uint8_t* next;  // unread bytes of the sink's inputBuffer
  const uint8_t* end;
};

// The bits taken so far, counted from `start`, the archive offset where the
// reader began (TellArchive before the first read).
inline uint64_t BitsTaken(const BitReader& reader, const ArchiveSource* source, uint32_t start) {
  const uint64_t fetched = TellArchive(source) - start;
  return 8 * (fetched - static_cast<uint64_t>(reader.end - reader.next)) - reader.count;
}

// A reader with nothing read yet: the first bits read fill the sink's inputBuffer.
BitReader StartBitReader(OutputSink* sink);
// Makes at least n (1..57) bits available. Past the archive's end the stale
// first byte of the inputBuffer is taken, with one read of the archive per byte.
BitReader RefillBits(BitReader reader, ArchiveSource* source, OutputSink* sink, uint32_t n);

inline void EnsureBits(BitReader& reader, ArchiveSource* source, OutputSink* sink, uint32_t n) {
  if (reader.count >= n) return;
  if (reader.end - reader.next >= 8) {
    // Eight bytes at once; the bytes below the count are re-read by the next refill.
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | reader.next[i];
    reader.bits |= word >> reader.count;
    reader.next += (63 - reader.count) >> 3;
    reader.count |= 56;
    return;
  }
  reader = RefillBits(reader, source, sink, n);
}

// The next n (1..32) bits, which must be available.
inline uint32_t TakeBits(BitReader& reader, uint32_t n) {
  const uint32_t value = static_cast<uint32_t>(reader.bits >> (64 - n));
  reader.bits <<= n;
  reader.count -= n;
  return value;
}

inline uint32_t ReadBits(BitReader& reader, ArchiveSource* source, OutputSink* sink, uint32_t n) {
  EnsureBits(reader, source, sink, n);
  return TakeBits(reader, n);
}
