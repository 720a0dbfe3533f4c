#include "spi/nitroplus/whole_inflate.h"

#include <atomic>

#if !defined(_WIN32)
namespace {
std::atomic<bool> wholeInflate{true};
}  // namespace
void qv_test::UseWholeInflate(bool on) { wholeInflate.store(on, std::memory_order_relaxed); }
#endif

#if defined(QV_HAVE_LIBDEFLATE)

#include <libdeflate.h>

namespace {

// The most that one entry inflated whole may take; larger ones stream.
constexpr uint32_t kWholeLimit = 64u << 20;
// Deflate codes at most 258 bytes in 2 bits.
constexpr uint64_t kMaxInflateRatio = 1032;

struct WholeBuffers {
  HLOCAL packed = nullptr;
  HLOCAL output = nullptr;
  libdeflate_decompressor* decompressor = nullptr;
  ~WholeBuffers() {
    if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
    if (output != nullptr) LocalFree(output);
    if (packed != nullptr) LocalFree(packed);
  }
};

}  // namespace

bool InflateWhole(ArchiveSource* source, OutputSink* sink, uint32_t packed, uint32_t size,
                  ProgressReporter* progress, int* result) {
#if !defined(_WIN32)
  if (!wholeInflate.load(std::memory_order_relaxed)) return false;
#endif
  // Only the bytes the archive holds are read; an output their stream could
  // not reach (a size that lies) is no reason to allocate it.
  const uint32_t start = source->mode == kSpiFile ? source->bufferBase + source->bufferPos : source->memoryPos;
  const uint32_t held = ArchiveBytesFrom(source, start);
  if (packed > held) packed = held;
  if (size == 0 || packed == 0 || size > kWholeLimit || packed > kWholeLimit ||
      size > kMaxInflateRatio * packed) {
    return false;
  }
  StartSteps(progress, size);
  // The first call before any work, as streaming makes it.
  *result = ReportStep(progress, 0);
  if (*result != kSpiOk) return true;
  WholeBuffers buffers;
  buffers.packed = LocalAlloc(LMEM_FIXED, packed);
  buffers.output = LocalAlloc(LMEM_FIXED, size);
  if (buffers.packed == nullptr || buffers.output == nullptr) {
    *result = kSpiNoMemory;
    return true;
  }
  if (ReadArchive(source, buffers.packed, packed) != packed) {
    *result = kSpiIoError;
    return true;
  }
  buffers.decompressor = libdeflate_alloc_decompressor();
  if (buffers.decompressor == nullptr) {
    *result = kSpiNoMemory;
    return true;
  }
  // Exactly `size` bytes or nothing: a stream ending early or running on
  // is the streaming inflate's to answer for.
  if (libdeflate_zlib_decompress(buffers.decompressor, buffers.packed, packed, buffers.output, size, nullptr) !=
      LIBDEFLATE_SUCCESS) {
    return false;
  }
  // The remaining steps' calls, each as its 64 KiB piece would go out; a
  // stopped one writes the pieces before it.
  uint32_t ready = size;
  for (uint32_t step = 1; step <= progress->total; ++step) {
    *result = ReportStep(progress, step << 16);
    if (*result != kSpiOk) {
      ready = step << 16;
      break;
    }
  }
  const int written = WriteOutput(sink, buffers.output, ready);
  if (written != kSpiOk) *result = written;
  return true;
}

#else

bool InflateWhole(ArchiveSource*, OutputSink*, uint32_t, uint32_t, ProgressReporter*, int*) { return false; }

#endif
