// KOEPAC voice archives: the format record of the lumidor plug-in.
//
// Every entry is a numbered mono sound in blocks of 1024 samples, each sample
// an index into a 256-step companding table, stored as bytes or as nibble
// deltas. Entries are listed as "%08d.wav" and extracted as 16-bit WAVE files.
#pragma once

#include "spi/common/archive_frame.h"

extern const ArchiveFormat kKoepacFormat;

// GetPluginInfo's strings of lumidor: the KOEPAC pair, then the NWK/OVK pair.
constexpr uint32_t kLumidorPluginInfoCount = 6;
extern const char* const kLumidorPluginInfo[kLumidorPluginInfoCount];
