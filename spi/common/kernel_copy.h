// Stored entries from an archive file to an output file, copied inside the
// kernel where the system can (see platform/file_copy.h).
#pragma once

#include <cstdint>

#include "spi/common/archive_frame.h"

// Copies the stored bytes [*produced, size) at the archive's position to a
// file sink in the pieces and with the progress steps of CopyStored, and
// moves the archive past them; *produced grows by what was copied. Stops
// quietly where the kernel copies no more (a memory source or sink, a
// system without the call, an error, the archive ending): CopyStored goes on
// from there by reads and writes. kSpiAborted when the callback stops it.
int CopyStoredInKernel(ArchiveSource* archive, OutputSink* sink, uint32_t* produced, uint32_t size,
                       ProgressReporter* progress);
