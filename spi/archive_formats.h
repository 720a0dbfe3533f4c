// The archive formats, as the front ends that know them all (the
// command-line tool, the web page) try them on a file, with the names they
// show.
#pragma once

#include "spi/common/archive_frame.h"
#include "spi/koepac/koepac_archive.h"
#include "spi/koepac/voice_tables.h"
#include "spi/nitroplus/nitroplus_archive.h"
#include "spi/nscripter/nscripter.h"

struct KnownArchiveFormat {
  const ArchiveFormat* format;
  const char* name;
};

// Strongest signature first: KOEPAC has a magic; NWK and OVK have none, but
// every record must fit the file and the first entry must begin as an NWA
// or Ogg file does, which no PAK/PCK or NSA/SAR does by chance (a small NWK
// reads as a PCK of one entry: it must be tried first); PAK/PCK check their
// index head, NSA/SAR only that their counts agree.
inline constexpr KnownArchiveFormat kArchiveFormats[] = {
    {&kKoepacFormat, "KOEPAC"},
    {&kNwkFormat, "RealLive NWK"},
    {&kOvkFormat, "RealLive OVK"},
    {&kNitroplusFormat, "NitroPlus PAK/PCK"},
    {&kNscripterFormat, "NScripter NSA/SAR"},
};
