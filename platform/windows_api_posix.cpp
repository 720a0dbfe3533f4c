// POSIX implementation of the Windows API subset declared in windows_api.h.
#include "platform/windows_api.h"

#include <atomic>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/test_hooks.h"

namespace {

int ToFd(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

// The descriptor number itself is the pointer value, so nothing is allocated and ToFd simply casts
// back. Descriptor 0 would become a null handle, which is why failure has to be tested against
// INVALID_HANDLE_VALUE and not against null.
HANDLE FromFd(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The most that wsprintfA writes, terminator included: callers size their
// buffers by it.
constexpr size_t kWsprintfLimit = 1024;

// A local block is a malloc block, so that a Linux host releases it with
// free(). LocalSize still gives the size asked for: it is kept in the last
// bytes of the block's usable size, where any copy of this layer (a host
// links its own) finds it without a table.
constexpr size_t kLocalTrailer = sizeof(SIZE_T);

unsigned char* LocalTrailer(HLOCAL memory) {
  return static_cast<unsigned char*>(memory) + malloc_usable_size(memory) - kLocalTrailer;
}

constexpr uintptr_t kPage = 4096;
constexpr size_t kHugeBlock = size_t{4} << 20;

// State of the test hooks. A countdown of 0 is disarmed; the call that takes
// it from 1 to 0 fails.
std::atomic<size_t> allocationLimit{0};
std::atomic<uint64_t> allocationCountdown{0};
std::atomic<uint64_t> readCountdown{0};
std::atomic<uint64_t> seekCountdown{0};
std::atomic<uint64_t> sizeCountdown{0};
std::atomic<uint64_t> seekCalls{0};
std::atomic<uint64_t> sizeCalls{0};
std::atomic<uint64_t> lockCountdown{0};
std::atomic<uint64_t> lockCalls{0};
std::atomic<uint64_t> allocationCalls{0};
std::atomic<uint64_t> readCalls{0};
std::atomic<size_t> largestRequest{0};

// Takes one step off an armed countdown. The compare-exchange gives each step to a single caller,
// and a failed exchange reloads the value. Armed with 2, the first call makes it 1 and passes, the
// second makes it 0 and fires, and later calls see 0 and pass.
bool CountdownFires(std::atomic<uint64_t>& countdown) {
  uint64_t left = countdown.load(std::memory_order_relaxed);
  while (left != 0) {
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}

// Whether an allocation of `bytes` is let through.
bool AllocationAllowed(size_t bytes) {
  // Counted before any refusal, so the call count and the largest request include allocations that
  // are then refused.
  allocationCalls.fetch_add(1, std::memory_order_relaxed);
  size_t largest = largestRequest.load(std::memory_order_relaxed);
  // An atomic maximum: a failed exchange reloads the current largest value, and the loop ends once
  // that is at least as big as this request.
  while (bytes > largest && !largestRequest.compare_exchange_weak(largest, bytes, std::memory_order_relaxed)) {
  }
  const size_t limit = allocationLimit.load(std::memory_order_relaxed);
  // A limit of 0 means no limit, and a request of exactly the limit passes. A request refused here
  // does not use up a step of the countdown.
  if (limit != 0 && bytes > limit) return false;
  return !CountdownFires(allocationCountdown);
}

}  // namespace

namespace qv_test {

void SetAllocationLimit(size_t bytes) { allocationLimit.store(bytes, std::memory_order_relaxed); }
// Counts from the next call: 1 fails the very next allocation, 3 lets two through first, and 0
// disarms. The other Fail functions work the same way on their own countdowns.
void FailAllocation(uint64_t n) { allocationCountdown.store(n, std::memory_order_relaxed); }
void FailFileRead(uint64_t n) { readCountdown.store(n, std::memory_order_relaxed); }
void FailFileSeek(uint64_t n) { seekCountdown.store(n, std::memory_order_relaxed); }
void FailFileSize(uint64_t n) { sizeCountdown.store(n, std::memory_order_relaxed); }
void FailLock(uint64_t n) { lockCountdown.store(n, std::memory_order_relaxed); }
uint64_t AllocationCount() { return allocationCalls.load(std::memory_order_relaxed); }
uint64_t FileReadCount() { return readCalls.load(std::memory_order_relaxed); }
uint64_t FileSeekCount() { return seekCalls.load(std::memory_order_relaxed); }
uint64_t FileSizeCount() { return sizeCalls.load(std::memory_order_relaxed); }
uint64_t LockCount() { return lockCalls.load(std::memory_order_relaxed); }
size_t LargestRequest() { return largestRequest.load(std::memory_order_relaxed); }
// These are separate stores, not one atomic step. A call running on another thread meanwhile may
// see some hooks reset and others still armed.
void ResetHooks() {
  allocationLimit.store(0, std::memory_order_relaxed);
  allocationCountdown.store(0, std::memory_order_relaxed);
  readCountdown.store(0, std::memory_order_relaxed);
  allocationCalls.store(0, std::memory_order_relaxed);
  readCalls.store(0, std::memory_order_relaxed);
  seekCountdown.store(0, std::memory_order_relaxed);
  sizeCountdown.store(0, std::memory_order_relaxed);
  seekCalls.store(0, std::memory_order_relaxed);
  sizeCalls.store(0, std::memory_order_relaxed);
  lockCountdown.store(0, std::memory_order_relaxed);
  lockCalls.store(0, std::memory_order_relaxed);
  largestRequest.store(0, std::memory_order_relaxed);
}

}  // namespace qv_test

extern "C" {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD /*share*/, LPVOID /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
  if (name == nullptr || name[0] == '\0') return INVALID_HANDLE_VALUE;
  int oflag = O_CLOEXEC;
  const bool read = (access & GENERIC_READ) != 0;
  const bool write = (access & GENERIC_WRITE) != 0;
  // With neither access bit set, the file is opened for reading.
  oflag |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    // O_EXCL makes the open fail when the file already exists, instead of reusing it.
    case CREATE_NEW: oflag |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflag |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflag |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflag |= O_TRUNC; break;
    // An unknown disposition is refused before the file system is touched.
    default: return INVALID_HANDLE_VALUE;
  }
  const int fd = open(name, oflag, 0666);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // Windows opens only files here; a directory would fail its first read.
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // The caller gets no handle for this descriptor, so it would leak if it were not closed here.
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return FromFd(fd);
}

// A Windows file read or write transfers the whole count unless the file
// ends or an error occurs; POSIX may return less, so keep going.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPVOID /*overlapped*/) {
  // Cleared before the hook can fail the call, so a failed read reports zero bytes and not a stale
  // count.
  if (done != nullptr) *done = 0;
  readCalls.fetch_add(1, std::memory_order_relaxed);
  if (CountdownFires(readCountdown)) return FALSE;
  DWORD total = 0;
  char* out = static_cast<char*>(buffer);
  while (total < count) {
    const ssize_t n = read(ToFd(file), out + total, count - total);
    if (n < 0) {
      // A signal interrupted the call before any byte moved; the same range is asked for again.
      if (errno == EINTR) continue;
      if (done != nullptr) *done = total;
      return FALSE;
    }
    // The end of the file is a success with a short count. Asked for 100 bytes with 30 left, the
    // loop reads 30, then 0, and returns TRUE with a count of 30, so callers must check the count
    // as well as the result.
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (done != nullptr) *done = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPVOID /*overlapped*/) {
  if (done != nullptr) *done = 0;
  DWORD total = 0;
  const char* in = static_cast<const char*>(buffer);
  while (total < count) {
    const ssize_t n = write(ToFd(file), in + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Reports what was written before the error, so a failure can leave a partial write behind.
      if (done != nullptr) *done = total;
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (done != nullptr) *done = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  seekCalls.fetch_add(1, std::memory_order_relaxed);
  if (CountdownFires(seekCountdown)) return INVALID_SET_FILE_POINTER;
  int64_t offset;
  if (distanceHigh != nullptr) {
    // Both halves go through uint32_t so that a low half with its top bit set is not sign-extended
    // over the high half. SeekArchive relies on this: offset 0x90000000 arrives as a negative
    // LONG, and its high part of 0 turns it back into 0x90000000.
    offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                  static_cast<uint32_t>(distance));
  } else {
    offset = distance;  // without a high part the distance is signed 32-bit
  }
  // Any method other than FILE_BEGIN and FILE_CURRENT counts from the end of the file.
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  const off_t at = lseek(ToFd(file), static_cast<off_t>(offset), whence);
  if (at < 0) return INVALID_SET_FILE_POINTER;
  // The high half is stored on success only; after a failure the caller's value is unchanged.
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
  return static_cast<DWORD>(static_cast<uint64_t>(at));
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  sizeCalls.fetch_add(1, std::memory_order_relaxed);
  if (CountdownFires(sizeCountdown)) return INVALID_FILE_SIZE;
  struct stat info;
  // Asks for the size without moving the file position, so it can be called between reads.
  if (fstat(ToFd(file), &info) != 0) return INVALID_FILE_SIZE;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // Without sizeHigh the upper half is lost, and a file of 4 GiB plus 10 bytes reports 10.
  // ArchiveBytesFrom passes it to recognise such files.
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

// The system may give a closed descriptor number to the next open, so closing a handle twice could
// close an unrelated file. CloseArchive resets its handle for this reason.
BOOL CloseHandle(HANDLE object) { return close(ToFd(object)) == 0 ? TRUE : FALSE; }

BOOL DeleteFileA(LPCSTR name) { return name != nullptr && unlink(name) == 0 ? TRUE : FALSE; }

// Follows symbolic links, so a link to a folder counts as a folder. NamesFolder uses this to tell
// a folder destination from a file name.
DWORD GetFileAttributesA(LPCSTR name) {
  struct stat info;
  if (name == nullptr || name[0] == '\0' || stat(name, &info) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

// There is one heap; its handle only has to be non-null.
HANDLE GetProcessHeap(void) {
  static int processHeap;
  return &processHeap;
}

LPVOID HeapAlloc(HANDLE /*heap*/, DWORD flags, SIZE_T bytes) {
  if (!AllocationAllowed(bytes)) return nullptr;
  // malloc(0) may return null, which a caller would take for a lack of memory.
  if (bytes == 0) bytes = 1;
  return (flags & HEAP_ZERO_MEMORY) ? calloc(1, bytes) : malloc(bytes);
}

BOOL HeapFree(HANDLE /*heap*/, DWORD /*flags*/, LPVOID memory) {
  free(memory);
  return TRUE;
}

// Every block is fixed: the handle is the address, LocalLock returns it.
// A block of 0 bytes is a real block of size 0, as Windows gives one.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (!AllocationAllowed(bytes)) return nullptr;
  if (bytes > SIZE_MAX - kLocalTrailer) return nullptr;
  void* block = (flags & LMEM_ZEROINIT) ? calloc(1, bytes + kLocalTrailer) : malloc(bytes + kLocalTrailer);
  if (block == nullptr) return nullptr;
  memcpy(LocalTrailer(block), &bytes, sizeof(bytes));
#if defined(MADV_HUGEPAGE)
  // A large block (a whole entry inflated at once, a memory extraction) is
  // touched page by page as it fills: in huge pages that is a fraction of
  // the faults. Only a hint; the system may decline it.
  if (bytes >= kHugeBlock) {
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
#endif
  return block;
}

LPVOID LocalLock(HLOCAL memory) {
  lockCalls.fetch_add(1, std::memory_order_relaxed);
  // The handle already is the address of the data, so locking returns it unchanged and the pointer
  // stays usable until LocalFree, even after LocalUnlock.
  return CountdownFires(lockCountdown) ? nullptr : memory;
}

BOOL LocalUnlock(HLOCAL /*memory*/) { return FALSE; }  // a fixed block keeps no lock count

HLOCAL LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

SIZE_T LocalSize(HLOCAL memory) {
  if (memory == nullptr) return 0;
  SIZE_T bytes;
  memcpy(&bytes, LocalTrailer(memory), sizeof(bytes));
  return bytes;
}

INT MulDiv(INT number, INT numerator, INT denominator) {
  if (denominator == 0) return -1;
  // Two 32-bit factors give at most 2^62 in magnitude, so the 64-bit product cannot overflow.
  const int64_t product = static_cast<int64_t>(number) * numerator;
  // Round half away from zero: add half the divisor in the direction of the result.
  const uint64_t magnitude = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  // Widened before the negation, because the smallest INT has no positive counterpart in 32 bits.
  const uint64_t divisor = denominator < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(denominator))
                                           : static_cast<uint64_t>(denominator);
  // Works on magnitudes so that halves round alike on both sides: 5 * 1 / 2 gives (5 + 1) / 2 = 3,
  // and -5 * 1 / 2 gives -3.
  const uint64_t quotient = (magnitude + divisor / 2) / divisor;
  const bool negative = (product < 0) != (denominator < 0);
  if (negative) {
    // The negative range reaches one further than the positive one. The -1 returned on overflow or
    // a zero denominator is also a possible true result, so callers cannot tell them apart.
    if (quotient > 0x80000000ull) return -1;
    return static_cast<INT>(0 - static_cast<int64_t>(quotient));
  }
  if (quotient > 0x7FFFFFFFull) return -1;
  return static_cast<INT>(quotient);
}

INT lstrlenA(LPCSTR text) { return text == nullptr ? 0 : static_cast<INT>(strlen(text)); }

// The limit counts the terminator: "abcdef" with a max of 4 becomes "abc". The cut is by bytes and
// may split a character. A null source gives an empty string.
LPSTR lstrcpynA(LPSTR dest, LPCSTR src, INT max) {
  if (dest == nullptr || max <= 0) return dest;
  INT i = 0;
  if (src != nullptr) {
    for (; i < max - 1 && src[i] != '\0'; ++i) dest[i] = src[i];
  }
  dest[i] = '\0';
  return dest;
}

INT lstrcmpA(LPCSTR a, LPCSTR b) {
  const int r = strcmp(a == nullptr ? "" : a, b == nullptr ? "" : b);
  // strcmp promises only the sign of its result; this reduces it to exactly -1, 0 or 1.
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

INT lstrcmpiA(LPCSTR a, LPCSTR b) {
  // Compared as unsigned bytes, so those above 0x7F sort after ASCII. A null string counts as
  // empty.
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a == nullptr ? "" : a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b == nullptr ? "" : b);
  for (;; ++x, ++y) {
    // The trail byte of a Shift-JIS character may look like a letter; the
    // character is compared as it is.
    if (*x == *y && IsDBCSLeadByte(*x)) {
      ++x;
      ++y;
      // Trail bytes are not folded: after the lead byte 0x83, 0x41 and 0x61 belong to different
      // characters although they look like A and a.
      if (*x != *y) return *x < *y ? -1 : 1;
      // A lead byte was the last byte of both strings. Going on would step past their terminators.
      if (*x == '\0') return 0;
      continue;
    }
    const unsigned char cx = FoldAscii(*x);
    const unsigned char cy = FoldAscii(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == '\0') return 0;
  }
}

// Steps by UTF-8 characters, as host paths are encoded here, while IsDBCSLeadByte tests for
// Shift-JIS. At the terminator it stays where it is, so a loop cannot run off the end.
LPSTR CharNextA(LPCSTR p) {
  if (*p == '\0') return const_cast<LPSTR>(p);
  ++p;
  while (IsUtf8Continuation(static_cast<unsigned char>(*p))) ++p;
  return const_cast<LPSTR>(p);
}

// Backs up over continuation bytes to the first byte of the previous character, but not before
// start. NamesFolder and JoinFolderPath use it to look at the last character of a folder name.
LPSTR CharPrevA(LPCSTR start, LPCSTR p) {
  if (p <= start) return const_cast<LPSTR>(start);
  --p;
  while (p > start && IsUtf8Continuation(static_cast<unsigned char>(*p))) --p;
  return const_cast<LPSTR>(p);
}

// The bytes between the two ranges, 0xA0 to 0xDF, are not lead bytes; Shift-JIS has its
// single-byte katakana there.
BOOL IsDBCSLeadByte(BYTE c) { return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? TRUE : FALSE; }

INT wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  // The limit is fixed and knows nothing of the real buffer. A smaller buffer is fine only if the
  // format bounds its output: "~%u" in MakeCutNamesUnique needs at most 12 bytes of its 16.
  const int n = vsnprintf(out, kWsprintfLimit, format, args);
  va_end(args);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the whole text would have had. For 2000 characters, 1023 were
  // written, and that is what is returned.
  return n >= static_cast<int>(kWsprintfLimit) ? static_cast<INT>(kWsprintfLimit - 1) : n;
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(&section->mutex); }
void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(&section->mutex); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(&section->mutex); }

// Returns the value after the change, so a reference count can be tested on the result of its own
// decrement.
LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// The ANSI code page of Linux is UTF-8, so both code pages convert UTF-16 to UTF-8.
INT WideCharToMultiByte(UINT /*codePage*/, DWORD /*flags*/, LPCWSTR wide, INT wideCount, LPSTR out,
                        INT outBytes, LPCSTR /*defaultChar*/, LPBOOL usedDefault) {
  // Stays FALSE even when a lone surrogate is replaced below.
  if (usedDefault != nullptr) *usedDefault = FALSE;
  if (wide == nullptr || outBytes < 0) return 0;
  INT count = wideCount;
  if (count < 0) {
    count = 0;
    while (wide[count] != 0) ++count;
    ++count;  // the terminator is converted too
  }
  INT written = 0;
  for (INT i = 0; i < count; ++i) {
    uint32_t code = wide[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test
    // of i + 1 against count comes first, so nothing past the input is read; a pair split by the
    // count becomes a replacement character.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;  // a lone surrogate
    }
    unsigned char bytes[4];
    INT length;
    if (code < 0x80) {
      bytes[0] = static_cast<unsigned char>(code);
      length = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      length = 2;
    } else if (code < 0x10000) {
      // For example, 0x3042 becomes E3 81 82.
      bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      length = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      length = 4;
    }
    // An output size of 0 only measures: out is not touched and the needed number of bytes is
    // returned.
    if (outBytes != 0) {
      // Characters are written whole or not at all, but those before this one are already in the
      // buffer when 0 is returned.
      if (written + length > outBytes) return 0;  // the buffer is too small
      memcpy(out + written, bytes, static_cast<size_t>(length));
    }
    written += length;
  }
  return written;
}

BOOL DisableThreadLibraryCalls(HMODULE /*module*/) { return TRUE; }

}  // extern "C"
