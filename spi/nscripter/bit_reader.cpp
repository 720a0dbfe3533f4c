// The out-of-line part of the bit reader: filling its buffer from the archive.
#include "spi/nscripter/bit_reader.h"

BitReader StartBitReader(OutputSink* sink) {
  return BitReader{0, 0, 0, sink->inputBuffer, sink->inputBuffer};
}

BitReader RefillBits(BitReader reader, ArchiveSource* source, OutputSink* sink, uint32_t n) {
  for (;;) {
    while (reader.count <= 56 && reader.next < reader.end) {
      reader.bits |= static_cast<uint64_t>(*reader.next++) << (56 - reader.count);
      reader.count += 8;
    }
    if (reader.count >= n) return reader;
    // Reads on through the archive: the stored size is not known here.
    const uint32_t got = ReadArchive(source, sink->inputBuffer, kChunkSize);
    reader.next = sink->inputBuffer;
    reader.end = sink->inputBuffer + got;
    if (got == 0) {
      reader.ended = 1;
      reader.bits |= static_cast<uint64_t>(sink->inputBuffer[0]) << (56 - reader.count);
      reader.count += 8;
    }
  }
}
