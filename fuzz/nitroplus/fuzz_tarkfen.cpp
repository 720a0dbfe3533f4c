// tarkfen over an arbitrary memory image: recognition, the listing, then every
// listed entry and one arbitrary position extracted to memory through the same
// path as GetFile.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "spi/nitroplus/nitroplus_archive.h"

namespace {

// Extraction cost follows the listed size, which the input chooses freely.
constexpr uint32_t kMaxOutput = 1u << 20;
constexpr uint32_t kMaxEntries = 64;
constexpr uint32_t kHeadSize = 512;

// A slow stream is a finding, not a hang: no extraction gets more than this many steps.
int WINAPI CountSteps(int /*number*/, int /*denominator*/, SpiInt user) {
  return ++*reinterpret_cast<uint32_t*>(user) > 64 ? 1 : 0;
}

// Size of the entry at `position` as GetFile would read it (0 if none).
uint32_t EntrySize(const char* image, size_t size, uint32_t position) {
  ArchiveSource archive;
  EntryInfo entry = {};
  uint32_t recordLength = 0;
  if (OpenArchive(&kTarkfenFormat, image, static_cast<SpiInt>(size), 1, &archive) != kSpiOk ||
      kTarkfenFormat.ReadEntry(&archive, position, 0, &entry, &recordLength) != kSpiOk) {
    entry.filesize = 0;
  }
  CloseArchive(&kTarkfenFormat, &archive);
  return entry.filesize;
}

void Extract(const char* image, size_t size, uint32_t position) {
  if (EntrySize(image, size, position) > kMaxOutput) return;
  ArchiveSource archive;
  if (OpenArchive(&kTarkfenFormat, image, static_cast<SpiInt>(size), 1, &archive) == kSpiOk) {
    HLOCAL block = nullptr;
    uint32_t steps = 0;
    ExtractFromArchive(&kTarkfenFormat, &archive, position, reinterpret_cast<const char*>(&block), 1, CountSteps,
                       reinterpret_cast<SpiInt>(&steps));
    if (block != nullptr) LocalFree(block);
  }
  CloseArchive(&kTarkfenFormat, &archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  // IsSupported reads a whole head from memory.
  uint8_t head[kHeadSize] = {};
  memcpy(head, data, size < kHeadSize ? size : kHeadSize);
  FrameIsSupported(&kTarkfenFormat, "", reinterpret_cast<SpiWord>(head));

  const char* image = reinterpret_cast<const char*>(data);
  HLOCAL table = nullptr;
  if (FrameGetArchiveInfo(&kTarkfenFormat, image, static_cast<SpiInt>(size), 1, &table) != kSpiOk) return 0;
  const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
  uint32_t i = 0;
  for (; i < kMaxEntries && entries[i].method[0] != '\0'; ++i) Extract(image, size, entries[i].position);
  // A position the host made up must select a record or fail, never read past the index.
  if (i > 0) Extract(image, size, static_cast<uint32_t>(size * 7 % 97));
  LocalFree(table);
  return 0;
}
