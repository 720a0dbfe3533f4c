// lumidor over an arbitrary memory image: recognition, the listing, then every
// listed sound extracted to memory through the same path as GetFile.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "spi/koepac/koepac_archive.h"

namespace {

// Extraction cost follows the listed block count, which the input chooses freely.
constexpr uint32_t kMaxOutput = 1u << 20;
constexpr uint32_t kMaxEntries = 64;
constexpr uint32_t kHeadSize = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  uint8_t head[kHeadSize] = {};
  memcpy(head, data, size < kHeadSize ? size : kHeadSize);
  FrameIsSupported(&kLumidorFormat, "", reinterpret_cast<SpiWord>(head));

  // The listing's table follows the declared count; past what the image can
  // hold it would only fail at its first unreadable record.
  if (size >= kHeadSize && ReadLE32(data + 16) > size / 8) return 0;
  const char* image = reinterpret_cast<const char*>(data);
  HLOCAL table = nullptr;
  if (FrameGetArchiveInfo(&kLumidorFormat, image, static_cast<SpiInt>(size), 1, &table) != kSpiOk) return 0;
  const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
  for (uint32_t i = 0; i < kMaxEntries && entries[i].method[0] != '\0'; ++i) {
    if (entries[i].filesize > kMaxOutput) continue;
    ArchiveSource archive;
    if (OpenArchive(&kLumidorFormat, image, static_cast<SpiInt>(size), 1, &archive) == kSpiOk) {
      HLOCAL block = nullptr;
      ExtractFromArchive(&kLumidorFormat, &archive, entries[i].position, reinterpret_cast<const char*>(&block), 1,
                         nullptr, 0);
      if (block != nullptr) LocalFree(block);
    }
    CloseArchive(&kLumidorFormat, &archive);
  }
  LocalFree(table);
  return 0;
}
