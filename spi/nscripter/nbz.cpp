// NBZ entries: a bzip2 stream of the complete sound file, after a 4-byte size
// prefix that the dispatch has already skipped.
#include <bzlib.h>

#include "spi/nscripter/nscripter.h"

namespace {

constexpr uint32_t kNbzPrefixBytes = 4;  // the size prefix before the stream

// A null return makes bzlib report BZ_MEM_ERROR, which DecodeNbz turns into kSpiIoError like its
// other failures.
void* BzAlloc(void* /*opaque*/, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  return LocalAlloc(LPTR, static_cast<SIZE_T>(items) * static_cast<SIZE_T>(size));
}

void BzFree(void* /*opaque*/, void* block) {
  if (block != nullptr) LocalFree(block);
}

}  // namespace

int DecodeNbz(ArchiveSource* source, OutputSink* sink, uint32_t size, ProgressReporter* progress) {
  NscripterWork* work = SinkWork<NscripterWork>(sink);
  bz_stream stream = {};
  stream.bzalloc = BzAlloc;
  stream.bzfree = BzFree;
  stream.opaque = nullptr;
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return kSpiIoError;

  uint32_t got = ReadArchive(source, sink->inputBuffer, kChunkSize);
  // Only a read of zero bytes counts as the end; a short read does not.
  bool exhausted = got == 0;
  stream.next_in = reinterpret_cast<char*>(sink->inputBuffer);
  stream.avail_in = got;
  stream.next_out = reinterpret_cast<char*>(work->outputBuffer);
  stream.avail_out = kChunkSize;

  StartSteps(progress, size);
  uint64_t produced = 0;
  int result = kSpiOk;
  while (produced < size) {
    // The cast loses nothing, since the loop condition keeps produced below the 32-bit size.
    result = ReportStep(progress, static_cast<uint32_t>(produced));
    if (result != kSpiOk) break;
    const int status = BZ2_bzDecompress(&stream);
    if (status < 0) {
      if (status == BZ_DATA_ERROR || status == BZ_DATA_ERROR_MAGIC) {
        // bzlib counts from the stream's start, after the prefix: 1000 bytes consumed give 1004.
        source->damagedAt = kNbzPrefixBytes + stream.total_in_lo32;
      }
      result = kSpiIoError;
      break;
    }
    // The output buffer is emptied after each call that fills any of it, so this is what the last
    // call produced.
    const uint32_t count = kChunkSize - stream.avail_out;
    if (count > 0) {
      result = WriteOutput(sink, work->outputBuffer, count);
      if (result != kSpiOk) break;
      stream.next_out = reinterpret_cast<char*>(work->outputBuffer);
      stream.avail_out = kChunkSize;
      produced += count;
    }
    // Tested after the write so that the final bytes go out; a stream that ends short of size
    // still returns kSpiOk.
    if (status == BZ_STREAM_END) break;
    // Without input the decompressor makes no progress: the archive ended inside the stream.
    if (count == 0 && exhausted) {
      result = kSpiIoError;
      break;
    }
    // A call can stop on a full output buffer with input left, and refilling then would overwrite
    // unread bytes.
    if (stream.avail_in == 0) {
      got = ReadArchive(source, sink->inputBuffer, kChunkSize);
      exhausted = got == 0;
      stream.next_in = reinterpret_cast<char*>(sink->inputBuffer);
      stream.avail_in = got;
    }
  }
  // Failures inside the loop break instead of returning, so that bzlib's memory is released here.
  BZ2_bzDecompressEnd(&stream);
  return result;
}
