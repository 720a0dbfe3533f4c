// Small NWA files whose headers name blocks of gigabytes: decoded within the
// fixed areas, under the allocation guard.
#include <chrono>
#include <vector>

#include "core/decoder.h"
#include "tests/support/memory_stream.h"
#include "tests/robustness/allocation_guard.h"

namespace {

// A compressed 16-bit mono NWA header for `blocks` blocks, the offsets
// pointing into `dataBytes` bytes of codes: 96 bytes in all for two blocks.
std::vector<uint8_t> NwaHeader(uint32_t samplesPerBlock, uint32_t lastBlockSamples, uint32_t blocks,
                               uint32_t dataBytes) {
  const uint32_t fileSize = 44 + 4 * blocks + dataBytes;
  const uint32_t samples = (blocks - 1) * samplesPerBlock + lastBlockSamples;
  std::vector<uint8_t> file(fileSize, 0x5A);
  PutLE16(file, 0x00, 1);
  PutLE16(file, 0x02, 16);
  PutLE32(file, 0x04, 22050);
  PutLE32(file, 0x08, 0);
  PutLE32(file, 0x10, blocks);
  PutLE32(file, 0x14, samples * 2);
  PutLE32(file, 0x18, fileSize);
  PutLE32(file, 0x1C, samples);
  PutLE32(file, 0x20, samplesPerBlock);
  PutLE32(file, 0x24, lastBlockSamples);
  for (uint32_t b = 0; b < blocks; ++b) PutLE32(file, 44 + 4 * b, 44 + 4 * blocks + b * dataBytes / blocks);
  return file;
}

// Blocks of 2 GiB and of 1 GiB decode through the fixed area: the open asks
// for no block buffer, and play and seeks deep into a block stay quick.
TEST_F(GuardedAllocations, NwaBlocksOfGigabytes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"two blocks of 2 GiB", NwaHeader(0x40000000, 0x3FFFFFFF, 2, 44)},
      {"one block of 1 GiB", NwaHeader(0x20000000, 0x20000000, 1, 48)},
  };
  for (Case& c : cases) {
    ASSERT_EQ(c.file.size(), 96u) << c.what;
    Arm();
    const auto start = std::chrono::steady_clock::now();
    MemoryStream stream(c.file);
    Decoder* dec = OpenDecoder(stream.stream());
    ASSERT_NE(dec, nullptr) << c.what;
    EXPECT_EQ(GetCodecId(dec), kCodecNwaDpcm);
    std::vector<uint8_t> out(2 * 65536);
    EXPECT_EQ(RenderFrames(dec, out.data(), 65536), 65536u) << c.what;
    const uint32_t total = GetTotalFrames(dec);
    for (uint32_t target : {total / 2, total - 3, 12345u}) {
      SeekToFrame(dec, target);
      EXPECT_EQ(GetCurrentFrame(dec), target) << c.what;
      const uint32_t n = RenderFrames(dec, out.data(), 4);
      EXPECT_EQ(n, target == total - 3 ? 3u : 4u) << c.what;
    }
    CloseDecoder(dec);
    EXPECT_EQ(stream.refs, 1);
    EXPECT_LT(qv_test::LargestRequest(), kModestBytes) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
  }
}

}  // namespace
