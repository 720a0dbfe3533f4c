// NitroPlus PAK and PCK archives: the format record of the tarkfen plug-in.
//
// PAK keeps a deflated index and stored or deflated entries; PCK keeps a plain
// index of offsets and sizes followed by carriage-return separated names. Both
// indexes are loaded whole when the archive is opened, so an entry's
// `position` is an offset inside the loaded index, not inside the archive.
#pragma once

#include "spi/common/archive_frame.h"

extern const ArchiveFormat kNitroplusFormat;
