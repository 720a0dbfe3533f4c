// The kernel copy of the POSIX build: copy_file_range where the system has it.
#include "platform/file_copy.h"

#include <atomic>

#if defined(__linux__)
#include <errno.h>
#include <unistd.h>
#endif

namespace {

std::atomic<uint64_t> kernelCopyLeft{~uint64_t{0}};
std::atomic<uint64_t> kernelCopied{0};

}  // namespace

namespace qv_test {

void LimitKernelCopy(uint64_t bytes) {
  kernelCopyLeft.store(bytes, std::memory_order_relaxed);
  kernelCopied.store(0, std::memory_order_relaxed);
}
uint64_t KernelCopied() { return kernelCopied.load(std::memory_order_relaxed); }

}  // namespace qv_test

uint64_t CopyFileRange(int from, uint64_t offset, int to, uint64_t count) {
#if defined(__linux__)
  uint64_t done = 0;
  while (done < count) {
    uint64_t piece = count - done;
    const uint64_t allowed = kernelCopyLeft.load(std::memory_order_relaxed);
    if (allowed == 0) break;
    if (allowed != ~uint64_t{0} && piece > allowed) piece = allowed;
    // One call moves at most a little under 2 GiB.
    if (piece > (uint64_t{1} << 30)) piece = uint64_t{1} << 30;
    off64_t at = static_cast<off64_t>(offset + done);
    const ssize_t n = copy_file_range(from, &at, to, nullptr, static_cast<size_t>(piece), 0);
    if (n < 0 && errno == EINTR) continue;
    // Refused (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EBADF ...), failed, or the
    // input ended: the caller goes on with reads and writes from here, which
    // meet a real error again and report it.
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
    kernelCopied.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    if (allowed != ~uint64_t{0}) kernelCopyLeft.fetch_sub(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
  return done;
#else
  (void)from;
  (void)offset;
  (void)to;
  (void)count;
  return 0;
#endif
}

uint32_t CopyHandleRange(HANDLE from, uint32_t offset, HANDLE to, uint32_t count) {
  // A HANDLE of the POSIX layer is the file descriptor.
  const auto fd = [](HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); };
  return static_cast<uint32_t>(CopyFileRange(fd(from), offset, fd(to), count));
}
