// Bytes of one file copied into another: inside the kernel where that pays,
// by reads and writes otherwise; for stored PCM played once as it lies.
#pragma once

#include <cstdint>
#include <functional>

// Copies `bytes` bytes of `from` at `offset` to `to`, whose position stands
// at `toOffset` and advances. Inside the kernel (copy_file_range, see
// platform/file_copy.h) where the bytes keep their place within a page;
// from elsewhere in a page the kernel's copy costs more than reads and
// writes, which shift them in passing. By reads and writes of 1 MiB
// otherwise, and for whatever the kernel refuses. `progress(done)` after each
// piece. Returns the bytes copied: `bytes`, or fewer where `from` ended
// (errno 0) or a read or write failed (errno set).
uint64_t CopyFileBytes(int from, uint64_t offset, int to, uint64_t toOffset, uint64_t bytes,
                       const std::function<void(uint64_t)>& progress);
