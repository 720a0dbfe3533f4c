// The exports of the tarkfen plug-in: the frame driven by the PAK/PCK format.
#include "spi/common/spi_exports.h"
#include "spi/nitroplus/nitroplus_archive.h"

QV_SPI_EXPORTS(kNitroplusFormat)
