// pembrol: the Susie archive plug-in for NScripter NSA/SAR archives.
#include "spi/common/spi_exports.h"
#include "spi/nscripter/nscripter.h"

QV_SPI_EXPORTS(kNscripterFormat)
