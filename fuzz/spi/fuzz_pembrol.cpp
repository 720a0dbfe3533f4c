// pembrol over an arbitrary memory image: the listing, then every listed entry
// extracted to memory through the same path as GetFile.
#include <cstddef>
#include <cstdint>

#include "spi/nscripter/nscripter.h"

namespace {

// Extraction cost follows the listed size, which the input chooses freely.
constexpr uint32_t kMaxOutput = 1u << 20;
constexpr uint32_t kMaxEntries = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  const char* image = reinterpret_cast<const char*>(data);
  HLOCAL table = nullptr;
  if (FrameGetArchiveInfo(&kNscripterFormat, image, static_cast<SpiInt>(size), 1, &table) != kSpiOk) return 0;
  const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
  for (uint32_t i = 0; i < kMaxEntries && entries[i].method[0] != '\0'; ++i) {
    if (entries[i].filesize > kMaxOutput) continue;
    ArchiveSource archive;
    if (OpenArchive(&kNscripterFormat, image, static_cast<SpiInt>(size), 1, &archive) == kSpiOk) {
      HLOCAL block = nullptr;
      ExtractFromArchive(&kNscripterFormat, &archive, entries[i].position, reinterpret_cast<const char*>(&block), 1,
                         nullptr, 0);
      if (block != nullptr) LocalFree(block);
    }
    CloseArchive(&kNscripterFormat, &archive);
  }
  LocalFree(table);
  return 0;
}
