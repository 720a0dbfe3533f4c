#include "cli/stored_copy.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/platform.h"
#include "platform/file_copy.h"

namespace {

constexpr uint64_t kPageBytes = 4096;
// Pieces of this size: the page cache takes fewer, larger writes in much
// less time, and the progress line still moves.
constexpr uint64_t kPiece = 1u << 20;

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const int64_t put = WriteDescriptor(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

uint64_t CopyFileBytes(int from, uint64_t offset, int to, uint64_t toOffset, uint64_t bytes,
                       const std::function<void(uint64_t)>& progress) {
  errno = 0;
  uint64_t done = 0;
  if ((offset - toOffset) % kPageBytes == 0) {
    while (done < bytes) {
      const uint64_t piece = bytes - done < kPiece ? bytes - done : kPiece;
      const uint64_t k = CopyFileRange(from, offset + done, to, piece);
      done += k;
      if (progress && k > 0) progress(done);
      if (k < piece) break;
    }
  }
  errno = 0;
  std::vector<uint8_t> buffer;
  while (done < bytes) {
    // Pieces end where the output's 1 MiB boundaries fall.
    const uint64_t room = kPiece - (toOffset + done) % kPiece;
    const size_t want = static_cast<size_t>(bytes - done < room ? bytes - done : room);
    if (buffer.size() < want) buffer.resize(kPiece);
    const int64_t got = ReadAt(from, buffer.data(), want, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the input ended (errno 0) or failed
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(got))) break;
    done += static_cast<uint64_t>(got);
    if (progress) progress(done);
  }
  return done;
}
