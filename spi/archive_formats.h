// The three archive formats, as the front ends that know them all (the
// command-line tool, the web page) try them on a file, with the names they
// show.
#pragma once

#include "spi/common/archive_frame.h"
#include "spi/koepac/koepac_archive.h"
#include "spi/nitroplus/nitroplus_archive.h"
#include "spi/nscripter/nscripter.h"

struct KnownArchiveFormat {
  const ArchiveFormat* format;
  const char* name;
};

// Strongest signature first: KOEPAC has a magic, PAK/PCK check their index
// head, NSA/SAR only that their counts agree.
inline constexpr KnownArchiveFormat kArchiveFormats[] = {
    {&kKoepacFormat, "KOEPAC"},
    {&kNitroplusFormat, "NitroPlus PAK/PCK"},
    {&kNscripterFormat, "NScripter NSA/SAR"},
};
