// SPB images: three bit-packed colour planes, each a delta code over the
// pixels in serpentine order, rebuilt as a bottom-up 24-bit BMP in memory.
#include <cstring>

#include "spi/nscripter/nscripter.h"

namespace {

constexpr uint32_t kBmpHeaderSize = 54;
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kPlanes = 3;
constexpr uint32_t kGroupPixels = 4;
constexpr uint32_t kGroupCodeBits = 3;
constexpr uint32_t kStartValueBits = 8;
constexpr uint32_t kSizeFieldBits = 32;  // width and height
constexpr uint32_t kLiteralWidth = 8;    // a "delta" this wide is the new value
constexpr uint32_t kLongestGroupBits = kGroupCodeBits + kGroupPixels * kLiteralWidth;

struct PlaneState {
  uint32_t value;  // current byte c
  uint32_t repeat;
  uint32_t deltaCount;
  uint32_t deltaWidth;
};

uint64_t Stride(uint32_t width) { return 3ull * width + (width % 4); }

// The fewest bits that can code an image of this many pixels: per plane the
// start value, then one 3-bit group per 4 pixels after the first.
uint64_t MinimumBits(uint64_t pixels) {
  const uint64_t groups = pixels > 1 ? (pixels - 1 + kGroupPixels - 1) / kGroupPixels : 0;
  return kSizeFieldBits + kPlanes * (kStartValueBits + kGroupCodeBits * groups);
}

// A delta v of `width` bits applied to c; a "delta" 8 bits wide is the new value.
inline uint32_t ApplyDelta(uint32_t value, uint32_t v, uint32_t width) {
  if (width == kLiteralWidth) return v;
  // Odd adds (v >> 1) + 1, even adds ~(v >> 1) + 1 = -(v >> 1): no branch.
  const uint32_t flip = (v & 1u) - 1u;  // 0 for odd, all ones for even
  return (value + ((v >> 1) ^ flip) + 1u) & 0xFFu;
}

// One pixel value of a plane; the bits come from a reader kept in locals.
inline uint8_t NextValue(BitReader& bits, ArchiveSource* source, OutputSink* sink, PlaneState& plane) {
  for (;;) {
    if (plane.repeat > 0) {
      --plane.repeat;
      return static_cast<uint8_t>(plane.value);
    }
    if (plane.deltaCount > 0) {
      --plane.deltaCount;
      plane.value = ApplyDelta(plane.value, ReadBits(bits, source, sink, plane.deltaWidth), plane.deltaWidth);
      return static_cast<uint8_t>(plane.value);
    }
    const uint32_t group = ReadBits(bits, source, sink, kGroupCodeBits);
    if (group == 0) {
      plane.repeat = kGroupPixels - 1;  // this pixel and the next 3
      return static_cast<uint8_t>(plane.value);
    }
    plane.deltaWidth = group == 7 ? ReadBits(bits, source, sink, 1) + 1 : group + 2;
    plane.deltaCount = kGroupPixels;
  }
}

void WriteBmpHeader(uint8_t* header, uint32_t width, uint32_t height, uint32_t pixelBytes) {
  memset(header, 0, kBmpHeaderSize);
  memcpy(header, "BM", 2);                                 // 0x00(2)
  WriteLE32(header + 2, pixelBytes + kBmpHeaderSize);      // 0x02(4): file size
  WriteLE32(header + 10, kBmpHeaderSize);                  // 0x0A(4): offset of the pixel rows
  WriteLE32(header + 14, kBmpInfoHeaderSize);              // 0x0E(4): information header size
  WriteLE32(header + 18, width);                           // 0x12(4)
  WriteLE32(header + 22, height);                          // 0x16(4): positive, rows bottom-up
  WriteLE16(header + 26, 1);                               // 0x1A(2): colour planes
  WriteLE16(header + 28, 24);                              // 0x1C(2): bits per pixel
  WriteLE32(header + 34, pixelBytes);                      // 0x22(4): size of the pixel rows
}

}  // namespace

uint64_t SpbBitmapSize(uint32_t width, uint32_t height) { return Stride(width) * height + kBmpHeaderSize; }

int DecodeSpb(ArchiveSource* source, OutputSink* sink, uint32_t size, uint32_t storedSize,
              ProgressReporter* progress) {
  const uint32_t start = TellArchive(source);
  BitReader bits = StartBitReader(sink);
  const uint32_t width = ReadBits(bits, source, sink, 16);
  const uint32_t height = ReadBits(bits, source, sink, 16);
  const uint64_t stride = Stride(width);
  const uint64_t bitmapSize = SpbBitmapSize(width, height);
  // Refuse sizes that wrap, or that the entry's bytes could never code.
  if (bitmapSize > 0xFFFFFFFFu) return kSpiIoError;
  if (MinimumBits(static_cast<uint64_t>(width) * height) > 8ull * storedSize) return kSpiIoError;
  // The image is bounded by the smaller of the listed size and its own.
  const uint32_t limit = size < bitmapSize ? size : static_cast<uint32_t>(bitmapSize);
  if (limit > kMaxBlockBytes) return kSpiNoMemory;
  HLOCAL memory = LocalAlloc(LPTR, limit == 0 ? 1 : limit);
  if (memory == nullptr) return kSpiNoMemory;
  uint8_t* image = static_cast<uint8_t*>(memory);
  uint8_t header[kBmpHeaderSize];
  WriteBmpHeader(header, width, height, static_cast<uint32_t>(bitmapSize) - kBmpHeaderSize);
  memcpy(image, header, limit < kBmpHeaderSize ? limit : kBmpHeaderSize);

  progress->total = kPlanes * height;
  for (uint32_t k = 0; k < kPlanes && !bits.ended; ++k) {
    PlaneState plane = {ReadBits(bits, source, sink, kStartValueBits), 1, 0, 0};
    // Past the end of the archive every value would be made up: the decoder
    // stops, instead of a walk over up to 2^32 pixels of nothing.
    for (uint32_t r = 0; r < height && !bits.ended; ++r) {
      if (ReportProgress(progress, k * height + r, kPlanes * height) != kSpiOk) {
        LocalFree(memory);
        return kSpiAborted;
      }
      const uint64_t row = kBmpHeaderSize + static_cast<uint64_t>(height - 1 - r) * stride + k;
      const bool forward = (r & 1u) == 0;
      uint64_t at = forward ? row : row + 3ull * (width - 1);
      const uint64_t step = forward ? 3u : ~uint64_t{2};  // +3 or -3
      uint32_t i = 0;
      while (i < width) {
        if (plane.repeat == 0 && plane.deltaCount == 0 && width - i >= kGroupPixels &&
            (bits.count >= kLongestGroupBits || bits.end - bits.next >= 8)) {
          // A whole group inside the row, with its bits at hand: it reads
          // nothing from the archive, so the data cannot end inside it.
          EnsureBits(bits, source, sink, kLongestGroupBits);
          const uint32_t group = TakeBits(bits, kGroupCodeBits);
          const uint32_t deltaWidth = group == 7 ? TakeBits(bits, 1) + 1 : group + 2;
          for (uint32_t g = 0; g < kGroupPixels; ++g, at += step) {
            if (group != 0) plane.value = ApplyDelta(plane.value, TakeBits(bits, deltaWidth), deltaWidth);
            if (at < limit) image[at] = static_cast<uint8_t>(plane.value);
          }
          i += kGroupPixels;
          continue;
        }
        const uint8_t value = NextValue(bits, source, sink, plane);
        if (bits.ended) break;
        if (at < limit) image[at] = value;
        ++i;
        at += step;
      }
    }
    // A pending group's deltas are consumed; the next plane starts after them.
    for (; plane.deltaCount > 0; --plane.deltaCount) ReadBits(bits, source, sink, plane.deltaWidth);
  }
  // Data that end before the image is complete (the archive's, or the
  // entry's own stored bytes, past which the reader ran on into the next
  // entry) make an image of guesses: refused, as a cut stream is.
  const int result = bits.ended || BitsTaken(bits, source, start) > 8ull * storedSize
                         ? kSpiIoError
                         : WriteOutput(sink, image, limit);
  LocalFree(memory);
  return result;
}
