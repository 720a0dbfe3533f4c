// lumidor over an arbitrary archive, as each of its formats (KOEPAC, NWK,
// OVK): recognition, listing, lookup and extraction to memory and to a file.
#include <cstddef>
#include <cstdint>

#include "fuzz/common/archive_fuzz.h"
#include "spi/koepac/koepac_archive.h"
#include "spi/koepac/voice_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const ArchiveFormat* format : {&kKoepacFormat, &kNwkFormat, &kOvkFormat}) archive_fuzz::Run(format, data, size);
  return 0;
}
