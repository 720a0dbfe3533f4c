// Test hooks of the POSIX layer: the tests use them to make allocations and
// file reads fail on purpose, and to bound what one input may allocate. The
// plug-ins never call them; unarmed they cost one relaxed atomic load per
// allocation or read. (The Windows build has no such layer.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv_test {

// Any single HeapAlloc or LocalAlloc request above `bytes` fails; 0 = no limit.
void SetAllocationLimit(size_t bytes);
// The Nth HeapAlloc or LocalAlloc from now (1 = the next one) fails; 0 = none.
void FailAllocation(uint64_t n);
// The Nth ReadFile from now fails; 0 = none.
void FailFileRead(uint64_t n);
// The Nth SetFilePointer from now fails; 0 = none.
void FailFileSeek(uint64_t n);
// The Nth GetFileSize from now fails; 0 = none.
void FailFileSize(uint64_t n);
// The Nth LocalLock from now fails (returns null); 0 = none.
void FailLock(uint64_t n);
// HeapAlloc and LocalAlloc calls, ReadFile, SetFilePointer, GetFileSize and
// LocalLock calls, since the last reset.
uint64_t AllocationCount();
uint64_t FileReadCount();
uint64_t FileSeekCount();
uint64_t FileSizeCount();
uint64_t LockCount();
// The largest single request since the last reset.
size_t LargestRequest();
// Counters and records back to zero; disarms every failure and the limit.
void ResetHooks();

}  // namespace qv_test
