// Reading an archive's entry table for `archive list` and `archive extract`:
// the formats tried in order, the names converted, a damaged index salvaged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/entry_names.h"
#include "cli/report.h"
#include "spi/archive_formats.h"

// One entry of an archive, as the commands show and extract it.
struct Entry {
  std::string name;  // UTF-8, '/' between directories
  std::string method;
  uint32_t position;
  uint32_t packedSize;
  uint32_t size;
  uint32_t present;  // the stored bytes that the archive holds
};

// An archive's entries, read by the first format that takes it.
struct Listing {
  const KnownArchiveFormat* format = nullptr;
  std::vector<Entry> entries;
  bool damaged = false;  // only the intact entries of a damaged index are listed
};

// What a result code of the archive modules means here; an I/O error while
// extracting may also be the output's.
std::string ResultText(int result, bool extracting = false);
// A count of bytes with thousands separators: 1,024.
std::string Bytes(uint64_t n);
// "the archive ends N bytes into its data, of M stored bytes".
std::string ArchiveEndsInside(const Entry& entry);
// Reads the entry table of the first format that takes the archive; false
// (and why, in `report`) when none does. A damaged index gives its intact
// entries, with `listing->damaged` set and the damage reported.
bool ReadListing(const std::string& path, NameConverter* names, Listing* listing, Report* report);
