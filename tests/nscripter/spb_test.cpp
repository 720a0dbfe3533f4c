// SPB entries: images extracted as 24-bit bitmaps, hand-made group codes,
// and the sizes and damaged data that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/nscripter/nsa_test_support.h"

namespace {

using namespace nsa_test;

struct Bitmap {
  uint32_t width, height;
  Bytes pixels;  // top row first, BGR
};

// Reads our BMP back, checking every header field.
Bitmap ParseBmp(const Bytes& bmp) {
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(bmp[at] | (bmp[at + 1] << 8) | (bmp[at + 2] << 16) |
                                 (static_cast<uint32_t>(bmp[at + 3]) << 24));
  };
  Bitmap out{0, 0, {}};
  EXPECT_GE(bmp.size(), 54u);
  if (bmp.size() < 54) return out;
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  out.width = le32(18);
  out.height = le32(22);
  const uint32_t stride = 3 * out.width + out.width % 4;
  EXPECT_EQ(le32(2), stride * out.height + 54);
  EXPECT_EQ(le32(6), 0u);
  EXPECT_EQ(le32(10), 54u);
  EXPECT_EQ(le32(14), 40u);
  EXPECT_EQ(bmp[26] | (bmp[27] << 8), 1);
  EXPECT_EQ(bmp[28] | (bmp[29] << 8), 24);
  EXPECT_EQ(le32(30), 0u);
  EXPECT_EQ(le32(34), stride * out.height);
  for (size_t at = 38; at < 54; ++at) EXPECT_EQ(bmp[at], 0);
  EXPECT_EQ(bmp.size(), stride * out.height + 54);
  for (uint32_t r = 0; r < out.height; ++r) {
    const size_t row = 54 + static_cast<size_t>(out.height - 1 - r) * stride;
    out.pixels.insert(out.pixels.end(), bmp.begin() + row, bmp.begin() + row + 3 * out.width);
    for (size_t pad = 3 * out.width; pad < stride; ++pad) EXPECT_EQ(bmp[row + pad], 0);
  }
  return out;
}

TEST(Spb, RoundTripsSerpentineImagesOfEveryShape) {
  const std::pair<uint32_t, uint32_t> shapes[] = {{1, 1}, {2, 3}, {3, 3}, {5, 4}, {7, 3}, {4, 4}, {33, 17}, {0, 5}, {5, 0}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.first) + "x" + std::to_string(shape.second));
    const Bytes pixels = RandomImage(shape.first, shape.second, shape.first * 31 + shape.second);
    std::vector<Call> calls;
    const Bitmap bmp = ParseBmp(ExtractSpb(EncodeSpb(shape.first, shape.second, pixels), &calls));
    EXPECT_EQ(bmp.width, shape.first);
    EXPECT_EQ(bmp.height, shape.second);
    EXPECT_EQ(bmp.pixels, pixels);
    // One call per row and plane, then the final one; an image of no rows
    // counts one, as hosts divide by the denominator.
    ASSERT_EQ(calls.size(), 3 * shape.second + 1);
    const int rows = std::max(1, static_cast<int>(3 * shape.second));
    for (uint32_t i = 0; i <= 3 * shape.second; ++i) {
      EXPECT_EQ(calls[i].number, i == 3 * shape.second ? rows : static_cast<int>(i));
      EXPECT_EQ(calls[i].denominator, rows);
    }
  }
}

// Groups inside a row decode from the buffered bits at once, the others pixel
// by pixel: images whose data cross many 16 KiB input refills, at every bit
// offset, with widths that leave 0 to 3 pixels after a row's last whole group.
TEST(Spb, WholeGroupsAndSinglePixelsAgreeAcrossInputRefills) {
  for (uint32_t width : {400u, 401u, 402u, 403u}) {
    SCOPED_TRACE(width);
    const Bytes pixels = RandomImage(width, 150, width);
    const Bytes spb = EncodeSpb(width, 150, pixels);
    ASSERT_GT(spb.size(), 4u * 16384);
    EXPECT_EQ(ParseBmp(ExtractSpb(spb)).pixels, pixels);
  }
}

TEST(Spb, HandMadeGroupCodes) {
  // 6 x 1 image: plane 0 = start 10, group 0 (5 pixels of 10), then group 7 b=0 deltas 1,0,1,1;
  // planes 1 and 2 = start values only, group 0, group 0.
  BitWriter bits;
  bits.Put(6, 16);
  bits.Put(1, 16);
  bits.Put(10, 8);
  bits.Put(0, 3);
  bits.Put(7, 3);
  bits.Put(0, 1);
  for (uint32_t d : {1u, 0u, 1u, 1u}) bits.Put(d, 1);  // only the first pixel is used; rest discarded
  for (int plane = 1; plane < 3; ++plane) {
    bits.Put(200 + plane, 8);
    bits.Put(0, 3);
    bits.Put(0, 3);
  }
  const Bitmap bmp = ParseBmp(ExtractSpb(bits.Finish()));
  ASSERT_EQ(bmp.pixels.size(), 18u);
  const uint8_t plane0[] = {10, 10, 10, 10, 10, 11};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(bmp.pixels[3 * x], plane0[x]) << x;
    EXPECT_EQ(bmp.pixels[3 * x + 1], 201) << x;
    EXPECT_EQ(bmp.pixels[3 * x + 2], 202) << x;
  }
}

TEST(Spb, GroupRunsOnIntoTheNextRowLeftwards) {
  // 3 x 2: serpentine order (0,0) (1,0) (2,0) (2,1) (1,1) (0,1). One delta group after
  // the start covers (1,0) (2,0) (2,1) (1,1) with +1 each, then a group 0.
  BitWriter bits;
  bits.Put(3, 16);
  bits.Put(2, 16);
  bits.Put(50, 8);
  bits.Put(1, 3);  // width 3
  for (int k = 0; k < 4; ++k) bits.Put(1, 3);
  bits.Put(0, 3);
  for (int plane = 1; plane < 3; ++plane) {
    bits.Put(0, 8);
    bits.Put(0, 3);
    bits.Put(0, 3);
  }
  const Bitmap bmp = ParseBmp(ExtractSpb(bits.Finish()));
  ASSERT_EQ(bmp.pixels.size(), 18u);
  const uint8_t top[] = {50, 51, 52};
  const uint8_t bottom[] = {54, 54, 53};  // (2,1) = 53, (1,1) = 54, (0,1) repeats 54
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(bmp.pixels[3 * x], top[x]) << x;
    EXPECT_EQ(bmp.pixels[9 + 3 * x], bottom[x]) << x;
  }
}

TEST(Spb, TinyStridesAndEmptyImages) {
  const Bytes one = ExtractSpb(EncodeSpb(1, 1, {1, 2, 3}));
  ASSERT_EQ(one.size(), 58u);
  EXPECT_EQ(Bytes(one.begin() + 54, one.end()), Bytes({1, 2, 3, 0}));
  const Bytes two = ExtractSpb(EncodeSpb(2, 1, {1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(two.size(), 62u);
  EXPECT_EQ(Bytes(two.begin() + 54, two.end()), Bytes({1, 2, 3, 4, 5, 6, 0, 0}));
  for (const auto& shape : {std::make_pair(0u, 3u), std::make_pair(4u, 0u)}) {
    const Bytes empty = ExtractSpb(EncodeSpb(shape.first, shape.second, {}));
    ASSERT_EQ(empty.size(), 54u);
    EXPECT_EQ(empty[2], 54);
    EXPECT_EQ(empty[34], 0);
  }
}

TEST(Spb, SizesTheDataCannotDescribeAreRefused) {
  BitWriter huge;  // 65535 x 65535 in a few bytes: would be a 12 GB bitmap
  huge.Put(65535, 16);
  huge.Put(65535, 16);
  huge.Put(0, 32);
  BitWriter big;  // 4096 x 4096 fits 32 bits but not 12 bytes of data
  big.Put(4096, 16);
  big.Put(4096, 16);
  big.Put(0, 32);
  big.Put(0, 32);
  for (const Bytes& data : {huge.Finish(), big.Finish()}) {
    // Marked by name: the huge one fails the listing's second pass already.
    Archive named(WriteNsa({StoredEntry("p.spb", data), StoredEntry("f", Text("F"))}, 0));
    const Listing listing = List(named);
    if (listing.result == kSpiOk) {
      EXPECT_EQ(ExtractToMemory(named, 6, listing.entries[0].filesize).result, kSpiIoError);
    } else {
      EXPECT_EQ(listing.result, kSpiIoError);
    }
    // By type code: the index size is small, but the decoder refuses before allocating.
    Archive typed(WriteNsa({{"p.img", 1, data, 100}, StoredEntry("f", Text("F"))}, 1));
    EXPECT_EQ(ExtractToMemory(typed, 6, 100).result, kSpiIoError);
  }
}

TEST(Spb, ListedSizeSmallerThanTheImageBoundsTheOutput) {
  const Bytes pixels = RandomImage(8, 8, 3);
  const Bytes spb = EncodeSpb(8, 8, pixels);
  Archive archive(WriteNsa({{"p.img", 1, spb, 100}, StoredEntry("f", Text("F"))}, 1));
  const Extraction memory = ExtractToMemory(archive, 6, 100);
  EXPECT_EQ(memory.result, kSpiOk);
  const Bytes whole = ExtractSpb(spb);
  EXPECT_EQ(memory.bytes, Bytes(whole.begin(), whole.begin() + 100));
  EXPECT_EQ(ExtractToFile(archive, 6).bytes.size(), 100u);
}

// Data that end before the image is complete are refused, as a cut stored,
// LZSS or NBZ entry is, not written out as a full-size image of guesses:
// the archive ends inside the image, or the entry's stored bytes do (the
// reader runs on into the next entry's bytes). The whole entry extracts.
TEST(Spb, DataEndingBeforeTheImageIsCompleteAreRefused) {
  // Plane 0 is coded in groups of four 2-bit deltas of 0 (12 bits for 4
  // pixels, four times the fewest), so the archive holds enough bytes for the
  // smallest coding of the image but ends inside plane 0.
  BitWriter bits;
  bits.Put(1024, 16);
  bits.Put(1024, 16);
  bits.Put(0x40, 8);  // plane 0's start value
  constexpr uint32_t kGroups = 230000;
  for (uint32_t g = 0; g < kGroups; ++g) {
    bits.Put(7, 3);
    bits.Put(1, 1);  // deltas of 2 bits
    bits.Put(0, 8);
  }
  const Bytes data = bits.Finish();
  const uint32_t bitmap = 3 * 1024 * 1024 + 54;
  Archive archive(WriteNsa({StoredEntry("f", Text("F")), {"p.img", 1, data, bitmap}}, 1));
  const Listing listing = List(archive);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(ExtractToMemory(archive, listing.entries[1].position, bitmap).result, kSpiIoError);
  EXPECT_EQ(ExtractToFile(archive, listing.entries[1].position).result, kSpiIoError);

  const Bytes whole = EncodeSpb(6, 5, RandomImage(6, 5, 3));
  Bytes cut(whole.begin(), whole.end() - 6);
  const Bytes next = Pattern(400, 5);
  for (const auto& [spb, result] : {std::pair{cut, kSpiIoError}, std::pair{whole, kSpiOk}}) {
    Archive pair(WriteNsa({StoredEntry("p.spb", spb), StoredEntry("next", next)}, 0));
    const EntryInfo entry = Find(pair, "p.spb.bmp");
    EXPECT_EQ(ExtractToMemory(pair, entry.position, entry.filesize).result, result);
    EXPECT_EQ(ExtractToFile(pair, entry.position).result, result);
  }
}

// An index that claims more stored bytes than the archive holds does not
// make an image of that size: the bytes that are there cannot code it.
TEST(Spb, StoredSizeBeyondTheArchiveIsRefused) {
  BitWriter bits;
  bits.Put(1024, 16);
  bits.Put(1024, 16);
  bits.Put(0x40, 8);
  Bytes claimed = bits.Finish();
  const size_t realBytes = claimed.size();
  claimed.resize(400000, 0);  // enough, by the index, to code the whole image
  const uint32_t bitmap = 3 * 1024 * 1024 + 54;
  Bytes image = WriteNsa({StoredEntry("f", Text("F")), {"p.img", 1, claimed, bitmap}}, 1);
  image.resize(image.size() - claimed.size() + realBytes);
  Archive archive(image);
  const Listing listing = List(archive);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(ExtractToMemory(archive, listing.entries[1].position, bitmap).result, kSpiIoError);
}

// ffmpeg, an independent BMP reader, sees the pixels we encoded.
TEST(Spb, FfmpegReadsTheBitmap) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const Bytes pixels = RandomImage(13, 7, 9);
  const std::string bmp = TempPath("image.bmp");
  const std::string raw = TempPath("image.raw");
  WriteFileBytes(bmp, ExtractSpb(EncodeSpb(13, 7, pixels)));
  const std::string command = "ffmpeg -v error -y -i '" + bmp + "' -f rawvideo -pix_fmt bgr24 '" + raw + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(raw), pixels);
  std::remove(bmp.c_str());
  std::remove(raw.c_str());
}

}  // namespace
