// Deflate entries inflated whole: the entry's stored bytes read at once and
// inflated by libdeflate into one buffer of the entry's size, where the
// build has libdeflate and both fit a bounded buffer. The streaming inflate
// through zlib stays the definition: an entry that is not one clean zlib
// stream of exactly its size (damaged, cut short, longer or shorter) is left
// to it, so bytes and results are the streaming ones.
#pragma once

#include <cstdint>

#include "spi/common/archive_frame.h"

// The entry at the source's position, of `packed` stored bytes and `size`
// bytes inflated. True with *result set when it was inflated whole (or an
// allocation, a read or the callback ended it); false where it declines, and
// the caller inflates by streaming from the entry's start.
bool InflateWhole(ArchiveSource* source, OutputSink* sink, uint32_t packed, uint32_t size,
                  ProgressReporter* progress, int* result);

#if !defined(_WIN32)
namespace qv_test {
// Off, every deflate entry streams through zlib, as in a build without
// libdeflate: the tests hold the two against each other. On by default.
void UseWholeInflate(bool on);
}  // namespace qv_test
#endif
