// The exports of the lumidor plug-in: the frame driven by the first of the
// RealLive voice archive formats that takes the archive (KOEPAC has a magic;
// NWK and OVK are recognised by their tables).
#include "spi/common/spi_exports.h"
#include "spi/koepac/koepac_archive.h"
#include "spi/koepac/voice_tables.h"

namespace {

constexpr const ArchiveFormat* kLumidorFormats[] = {&kKoepacFormat, &kNwkFormat, &kOvkFormat};

}  // namespace

QV_SPI_EXPORTS_OF(kLumidorFormats)
