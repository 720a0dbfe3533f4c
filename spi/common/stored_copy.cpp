// Stored entries: the bytes as they lie in the archive, in the progress
// steps of 64 KiB. To a file they go inside the kernel where that pays, else
// in large reads and writes; to memory in 64 KiB pieces.
#include <cstring>

#include "platform/file_copy.h"
#include "spi/common/archive_frame.h"

namespace {

constexpr uint32_t kPageBytes = 4096;
// A file takes the bytes in writes this large: the page cache takes fewer,
// larger writes in much less time (a 32 MB entry in 64 KiB writes costs a
// fifth more system time than in 1 MiB ones).
constexpr uint32_t kFileBatch = 1u << 20;

// From `produced` to the end of its 64 KiB piece; pieces are counted from
// `first`, where the copy began.
uint32_t PieceRoom(uint32_t first, uint32_t produced) { return kStoredPiece - (produced - first) % kStoredPiece; }

// The kernel moves whole pages between the two files' page caches: data
// that would land at another offset within a page than it has in the archive
// cost it more than reads and writes, which shift them in passing. The
// output file holds the entry's bytes from its start, so it stands at
// `produced`. A copy the kernel refuses or cuts short leaves the rest to the
// reads and writes; its pieces and progress calls are theirs.
int CopyInKernel(ArchiveSource* archive, OutputSink* sink, uint32_t first, uint32_t* produced, uint32_t size,
                 ProgressReporter* progress) {
  if (archive->mode != kSpiFile || sink->mode != kSpiFile) return kSpiOk;
  // The kernel reads the file itself, at the archive's logical position;
  // what the read buffer holds of it is stepped over afterwards.
  const uint32_t start = archive->bufferBase + archive->bufferPos;
  if ((*produced - start) % kPageBytes != 0) return kSpiOk;
  uint32_t copied = 0;
  int result = kSpiOk;
  while (*produced < size) {
    // Without a callback nothing tells the pieces apart: one copy for all.
    uint32_t piece = size - *produced;
    if (progress->callback != nullptr) {
      result = ReportStep(progress, *produced);
      if (result != kSpiOk) break;
      const uint32_t room = PieceRoom(first, *produced);
      if (piece > room) piece = room;
    }
    const uint32_t k = CopyHandleRange(archive->handle, start + copied, sink->handle, piece);
    copied += k;
    *produced += k;
    if (k < piece) break;
  }
  if (copied != 0 && !SeekArchive(archive, start + copied)) return kSpiIoError;
  return result;
}

}  // namespace

int CopyStored(ArchiveSource* archive, OutputSink* sink, uint32_t produced, uint32_t size,
               ProgressReporter* progress) {
  StartSteps(progress, size);
  const uint32_t first = produced;
  int result = CopyInKernel(archive, sink, first, &produced, size, progress);
  if (result != kSpiOk || produced >= size) return result;
  // Batches of whole pieces, each read at once. Before a batch goes out, the
  // progress call of every piece in it is made in turn, as if the pieces
  // were read one by one; a stopped one writes the pieces before it, and the
  // archive running out is met after the call of the piece it ends in.
  uint8_t* buffer = sink->inputBuffer;
  uint32_t batch = kStoredPiece;
  HLOCAL big = nullptr;
  if (sink->mode == kSpiFile && size - produced > kStoredPiece) {
    batch = size - produced < kFileBatch ? (size - produced + kStoredPiece - 1) / kStoredPiece * kStoredPiece
                                         : kFileBatch;
    big = LocalAlloc(LMEM_FIXED, batch);
    if (big == nullptr) return kSpiNoMemory;
    buffer = static_cast<uint8_t*>(big);
  }
  while (produced < size && result == kSpiOk) {
    const uint32_t room = PieceRoom(first, produced) + (batch - kStoredPiece);
    const uint32_t got = ReadArchive(archive, buffer, size - produced < room ? size - produced : room);
    uint32_t ready = got;
    for (uint32_t piece = produced;;) {
      result = ReportStep(progress, piece);
      if (result != kSpiOk) {
        ready = piece - produced;
        break;
      }
      if (got == 0) {
        result = kSpiIoError;
        break;
      }
      piece += PieceRoom(first, piece);
      if (piece >= produced + got) break;
    }
    if (ready > 0) {
      const int written = WriteOutput(sink, buffer, ready);
      if (written != kSpiOk) result = written;
      produced += ready;
    }
  }
  if (big != nullptr) LocalFree(big);
  return result;
}
