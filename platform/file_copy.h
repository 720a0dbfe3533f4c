// Copies between two open files inside the kernel, where the system offers
// that (copy_file_range on Linux): the bytes never pass through the caller's
// memory. Where the system refuses (another file system, a kernel without the
// call, Windows) nothing is copied and the caller copies the rest itself by
// reads and writes, so the result is the same either way.
#pragma once

#include <cstdint>

#include "platform/windows_api.h"

#if defined(_WIN32)
// Windows copies no range between two open files.
inline uint32_t CopyHandleRange(HANDLE, uint32_t, HANDLE, uint32_t) { return 0; }
inline uint64_t CopyFileRange(int, uint64_t, int, uint64_t) { return 0; }
#else
// Copies up to `count` bytes of `from`, starting at `offset` (its own file
// position is not used or moved), to `to` at its position, which advances.
// Returns the bytes copied: `count`, or fewer where the system refused, an
// error occurred or `from` ended.
uint64_t CopyFileRange(int from, uint64_t offset, int to, uint64_t count);

// The same over the archive frame's file handles.
uint32_t CopyHandleRange(HANDLE from, uint32_t offset, HANDLE to, uint32_t count);

namespace qv_test {
// At most `bytes` more bytes are copied inside the kernel, then it refuses as
// a file system without the call would; ~0 (the default) is no limit.
void LimitKernelCopy(uint64_t bytes);
// Bytes copied inside the kernel since the last LimitKernelCopy.
uint64_t KernelCopied();
}  // namespace qv_test
#endif
