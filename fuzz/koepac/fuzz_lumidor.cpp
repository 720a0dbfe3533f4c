// lumidor over an arbitrary archive: recognition, listing, lookup and extraction to
// memory and to a file.
#include <cstddef>
#include <cstdint>

#include "fuzz/common/archive_fuzz.h"
#include "spi/koepac/koepac_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  archive_fuzz::Run(&kKoepacFormat, data, size);
  return 0;
}
