// The frame's name rules shared by its listing, lookup and extraction.
#pragma once

#include <cstdint>

#include "spi/common/archive_frame.h"

// An extension longer than this is no extension worth keeping in a cut name.
constexpr uint32_t kKeptExtension = 16;

// Appends text to out (of `capacity` bytes) from *used on, cutting what does not fit.
void AppendName(char* out, uint32_t capacity, uint32_t* used, const char* text);
// Whether path + filename (+ suffix) is the name asked for, as GetFileInfo
// compares (kIgnoreCaseFlag in flags: letter case ignored).
bool NameMatches(const EntryInfo* entry, const char* suffix, const char* name, unsigned flags);
// A cut name that equals another listed name gets a marker "~N" before its
// extension; `cut` has one bit per entry whose name was cut.
int MakeCutNamesUnique(EntryInfo* entries, uint32_t count, const uint8_t* cut);

constexpr unsigned kIgnoreCaseFlag = 0x80;
