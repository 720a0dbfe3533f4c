// The writers of archive create against the readers: any bytes packed as an
// LZSS or NBZ entry of an NSA archive and as a deflate entry of a PAK archive
// must come back exactly through the plug-ins' extraction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cli/archive_writer.h"
#include "spi/nitroplus/nitroplus_archive.h"
#include "spi/nscripter/nscripter.h"

namespace {

// Long enough for matches across many windows, short enough for speed.
constexpr size_t kLargestInput = 1 << 16;

ByteVector Extract(const ArchiveFormat* format, const ByteVector& image, uint32_t position) {
  std::unique_ptr<ArchiveSource> source = std::make_unique<ArchiveSource>();
  ByteVector out;
  if (OpenArchive(format, reinterpret_cast<const char*>(image.data()), static_cast<SpiInt>(image.size()), kSpiMemory,
                  source.get()) != kSpiOk) {
    abort();
  }
  HLOCAL block = nullptr;
  if (ExtractFromArchive(format, source.get(), position, reinterpret_cast<char*>(&block), kSpiMemory, nullptr, 0) !=
      kSpiOk) {
    abort();
  }
  CloseArchive(format, source.get());
  const uint8_t* data = static_cast<const uint8_t*>(LocalLock(block));
  out.assign(data, data + LocalSize(block));
  LocalUnlock(block);
  LocalFree(block);
  return out;
}

void RoundTrip(PackFormat format, uint32_t method, const ByteVector& plain, const ByteVector& packed) {
  const std::vector<PackedEntry> entries = {
      {"a", method, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(plain.size())},
      {"b", 0, 1, 1}};  // after it, so that reading past the entry shows
  ByteVector image = format == PackFormat::kPak ? PakIndex(entries) : NsaIndex(entries, true);
  image.insert(image.end(), packed.begin(), packed.end());
  image.push_back('b');
  const ByteVector out = Extract(format == PackFormat::kPak ? &kNitroplusFormat : &kNscripterFormat, image,
                                 format == PackFormat::kPak ? 0 : 6);
  if (out != plain) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kLargestInput) return 0;  // an empty entry is stored, never packed
  const ByteVector plain(data, data + size);
  RoundTrip(PackFormat::kNsa, kNsaTypeLzss, plain, EncodeLzss(data, size));
  ByteVector packed;
  if (!EncodeNbz(data, size, &packed)) abort();
  RoundTrip(PackFormat::kNsa, kNsaTypeNbz, plain, packed);
  if (!EncodeZlib(data, size, 9, &packed)) abort();
  RoundTrip(PackFormat::kPak, kPakFlagDeflate, plain, packed);
  return 0;
}
