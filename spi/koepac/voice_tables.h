// NWK and OVK voice archives: the other two format records of the lumidor
// plug-in beside KOEPAC.
//
// Both are a u32 entry count and a table of fixed-size records, each naming
// one whole file in the archive by its id: NWA sounds in an NWK ("%08u.nwa"),
// Ogg Vorbis streams in an OVK ("%08u.ogg"). Entries are copied as stored.
#pragma once

#include "spi/common/archive_frame.h"

extern const ArchiveFormat kNwkFormat;
extern const ArchiveFormat kOvkFormat;
