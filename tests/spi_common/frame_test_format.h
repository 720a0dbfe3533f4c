// A format that recognises anything, for driving the archive frame's parts
// directly, and bytes that differ from offset to offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spi/common/archive_frame.h"

namespace frame_test {

inline bool AcceptAll(const uint8_t*, uint32_t, ArchiveSource*) { return true; }

inline ArchiveFormat TestFormat() {
  ArchiveFormat format = {};
  format.openHeadSize = 16;
  format.DetectArchive = AcceptAll;
  return format;
}

inline std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

}  // namespace frame_test
