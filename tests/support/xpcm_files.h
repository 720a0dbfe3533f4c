// A Circus XPCM file of coding type 3 for the front ends' tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace xpcm_test {

// Coding type 3 (VC-XPCM frames in one zlib stream) whose stream holds three
// silent frames where its header states one frame's samples (4064, mono,
// 22050 Hz): the rest is to be cut, with a warning. Stored deflate keeps the
// file longer than the probe's 64 bytes. Empty if zlib fails.
inline std::vector<uint8_t> LongDeflatedXpcm() {
  constexpr uint32_t kFrameBytes = 8192;  // of VC-XPCM coefficients, per frame
  const std::vector<uint8_t> frames(3 * kFrameBytes, 0);
  uLongf size = compressBound(static_cast<uLong>(frames.size()));
  // 0x00 "XPCM", 0x04(4) decoded bytes, 0x08 coding type 3, quality row 0,
  // 0x0A(2) zero, 0x0C(16) the wave format (PCM, mono, 22050 Hz, 16-bit),
  // 0x1C(4) zero, then the stream.
  std::vector<uint8_t> file = {'X',  'P',  'C', 'M', 0xC0, 0x1F, 0x00, 0x00, 0x03, 0x00, 0x00,
                               0x00, 0x01, 0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x44, 0xAC,
                               0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
  const size_t header = file.size();
  file.resize(header + size);
  if (compress2(file.data() + header, &size, frames.data(), static_cast<uLong>(frames.size()), 0) != Z_OK) return {};
  file.resize(header + size);
  return file;
}

}  // namespace xpcm_test
