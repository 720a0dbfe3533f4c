// The size limits of the sound containers at their edges, on sparse files:
// the 16 Mi blocks of NWA's offset table, and XA and headerless OKI streams
// around the size at which their decoded length would pass 32 bits. Opened
// through the KbMedia module's file stream, as the player opens them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "kmp/kmp_file_stream.h"
#include "platform/test_hooks.h"
#include "tests/robustness/sparse_files.h"

namespace {

Decoder* OpenFile(const std::string& path) {
  SoundStream* stream = CreateFileStream(path.c_str());
  if (stream == nullptr) return nullptr;
  Decoder* dec = OpenDecoder(stream);
  stream->ops->Release(stream);
  return dec;
}

// An NWA header of `blocks` one-sample blocks whose offsets (the hole: all 0)
// fill the rest of the file.
std::vector<uint8_t> NwaHeader(uint32_t blocks, uint32_t fileSize) {
  std::vector<uint8_t> header(44, 0);
  PutLE(&header, 0x00, 1, 2);           // channels
  PutLE(&header, 0x02, 16, 2);          // bits
  PutLE(&header, 0x04, 22050, 4);       // rate
  PutLE(&header, 0x08, 0, 4);           // compression level
  PutLE(&header, 0x10, blocks, 4);      // block count
  PutLE(&header, 0x14, 2 * blocks, 4);  // decoded bytes
  PutLE(&header, 0x18, fileSize, 4);    // file size
  PutLE(&header, 0x1C, blocks, 4);      // samples
  PutLE(&header, 0x20, 1, 4);           // samples per block
  PutLE(&header, 0x24, 1, 4);           // samples of the last block
  return header;
}

TEST_F(SparseFiles, NwaOffsetTableOf16MiBlocksAndOneMore) {
  constexpr uint32_t kLimit = 1u << 24;
  for (const uint32_t blocks : {kLimit, kLimit + 1}) {
    const uint32_t size = 44 + 4 * blocks;
    const std::string path = Sparse(blocks == kLimit ? "limit.nwa" : "over.nwa", NwaHeader(blocks, size), size);
    SPARSE_OR_SKIP(path);
    qv_test::ResetHooks();
    qv_test::SetAllocationLimit(kGuardBytes);
    Decoder* dec = OpenFile(path);
    if (blocks > kLimit) {
      EXPECT_EQ(dec, nullptr) << "more than 16 Mi blocks";
      EXPECT_LT(qv_test::LargestRequest(), size_t{1} << 20) << "refused before the table is allocated";
      CloseDecoder(dec);
      continue;
    }
    ASSERT_NE(dec, nullptr) << "16 Mi blocks";
    EXPECT_EQ(qv_test::LargestRequest(), size_t{4} * kLimit) << "the offset table, 4 bytes a block";
    EXPECT_EQ(GetCodecId(dec), kCodecNwaDpcm);
    EXPECT_EQ(GetTotalFrames(dec), kLimit);
    uint8_t frames[8];
    EXPECT_EQ(RenderFrames(dec, frames, 4), 4u);
    SeekToFrame(dec, kLimit - 2);
    EXPECT_EQ(RenderFrames(dec, frames, 4), 2u) << "the last block is reached through its offset";
    CloseDecoder(dec);
  }
}

// 56 bytes of sound for every 16 stream bytes: the last size whose count
// fits 32 bits opens with every frame counted, the next is refused.
TEST_F(SparseFiles, XaStreamWhoseDecodedLengthWouldPass32Bits) {
  constexpr uint32_t kLargest = 0xFFFFFFFFu / 56 * 16 + 15;  // 1227133519 bytes
  std::vector<uint8_t> frames(64, 0);
  for (int frame = 0; frame < 4; ++frame) frames[16 * frame + 1] = 2;  // four plausible frame headers
  for (const uint32_t size : {kLargest, kLargest + 1}) {
    const std::string path = Sparse(size == kLargest ? "largest.8" : "over.8", frames, size);
    SPARSE_OR_SKIP(path);
    Decoder* dec = OpenFile(path);
    if (size > kLargest) {
      EXPECT_EQ(dec, nullptr) << "its decoded length would wrap 32 bits";
      CloseDecoder(dec);
      continue;
    }
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(GetCodecId(dec), kCodecXaAdpcm);
    EXPECT_EQ(GetTotalFrames(dec), uint32_t{size >> 4} * 14);
    const uint64_t ms = (uint64_t{GetTotalFrames(dec)} * 1000 + 22050) / 44100;
    EXPECT_EQ(static_cast<uint64_t>(GetLengthMs(dec)), ms) << "6 h 45 min";
    // The last whole block is reached by its offset.
    uint8_t out[4 * 16];
    SeekToFrame(dec, (size >> 15) * 28672 - 8);
    EXPECT_EQ(RenderFrames(dec, out, 16), 8u);
    CloseDecoder(dec);
  }
}

// Headerless OKI ADPCM, what any unrecognised file is taken for: 4 bytes of
// sound for every byte, so the last size that can be counted is 1 GiB less one.
TEST_F(SparseFiles, OkiStreamWhoseDecodedLengthWouldPass32Bits) {
  constexpr uint32_t kLargest = 0xFFFFFFFFu / 4;  // 1073741823 bytes
  for (const uint32_t size : {kLargest, kLargest + 1}) {
    const std::string path = Sparse(size == kLargest ? "largest.pcm" : "over.pcm", {0x17, 0x71}, size);
    SPARSE_OR_SKIP(path);
    Decoder* dec = OpenFile(path);
    if (size > kLargest) {
      EXPECT_EQ(dec, nullptr) << "its decoded length would wrap 32 bits";
      CloseDecoder(dec);
      continue;
    }
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(GetCodecId(dec), kCodecOkiAdpcm);
    EXPECT_EQ(GetTotalFrames(dec), 2 * size);
    CloseDecoder(dec);
  }
}

}  // namespace
