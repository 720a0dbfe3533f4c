// The exports of the lumidor plug-in: the frame driven by the KOEPAC format.
#include "spi/common/spi_exports.h"
#include "spi/koepac/koepac_archive.h"

QV_SPI_EXPORTS(kKoepacFormat)
