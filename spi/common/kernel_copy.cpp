#include "spi/common/kernel_copy.h"

#include "platform/file_copy.h"

int CopyStoredInKernel(ArchiveSource* archive, OutputSink* sink, uint32_t* produced, uint32_t size,
                       ProgressReporter* progress) {
  if (archive->mode != kSpiFile || sink->mode != kSpiFile) return kSpiOk;
  // The kernel reads the file itself, at the archive's logical position; what
  // the read buffer holds of it is stepped over afterwards.
  const uint32_t start = archive->bufferBase + archive->bufferPos;
  uint32_t copied = 0;
  int result = kSpiOk;
  while (*produced < size) {
    // Without a callback nothing tells the pieces apart: one copy for all.
    uint32_t piece = size - *produced;
    if (progress->callback != nullptr) {
      result = ReportStep(progress, *produced);
      if (result != kSpiOk) break;
      if (piece > kStoredPiece) piece = kStoredPiece;
    }
    const uint32_t k = CopyHandleRange(archive->handle, start + copied, sink->handle, piece);
    copied += k;
    *produced += k;
    if (k < piece) break;
  }
  if (copied != 0 && !SeekArchive(archive, start + copied)) return kSpiIoError;
  return result;
}
