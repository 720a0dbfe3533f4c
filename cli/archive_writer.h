// Writers of the archives that the readers in spi/ open: the NSA/SAR index,
// the PAK (version 2) head and zlib index, and the entry encoders (NScripter
// LZSS, NBZ through libbzip2, zlib streams). Everything here is a pure
// function of its input, so the same entries always give the same bytes.
// Shared by `quorvane archive create` and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spi/common/archive_frame.h"

using ByteVector = std::vector<uint8_t>;

enum class PackFormat { kNsa, kSar, kPak };

// What an entry's stored bytes are. The values are those the index holds:
// NSA type codes, PAK method flags.
constexpr uint32_t kNsaTypeStored = 0;
constexpr uint32_t kNsaTypeLzss = 2;
constexpr uint32_t kNsaTypeNbz = 4;
constexpr uint32_t kPakFlagStored = 0;
constexpr uint32_t kPakFlagDeflate = 1;

// One entry as the index describes it; its data follow the data of the
// entry before it, in index order.
struct PackedEntry {
  std::string name;  // in the archive's code page, '\' between folders
  uint32_t method;   // type code (NSA; SAR entries are stored) or method flag (PAK)
  uint32_t storedSize;
  uint32_t unpackedSize;
};

// Limits of the formats' fields, checked before anything is written.
constexpr uint32_t kNsaMaxEntries = 65535;  // the u16 entry count
// The readers take a data base below 2^24: the whole NSA/SAR index must fit.
constexpr uint32_t kNsaMaxDataBase = (1u << 24) - 1;
// A record with its name must fit the 256-byte window that NScripter's readers
// take per record: name, terminator and 13 (SAR: 8) bytes of fields.
constexpr uint32_t kNsaMaxName = 242;
constexpr uint32_t kSarMaxName = 247;
// The plug-ins' entry records hold each of the folder and the file part in a
// field of their own; a longer part would be listed cut.
constexpr uint32_t kHostNamePart = kEntryNameField - 1;
constexpr uint32_t kPakMaxName = kLongestEntryName;  // what the readers take
constexpr uint32_t kPakHeadSize = 276;  // version 2: four u32 and 260 bytes

// Bytes of an NSA (long records) or SAR (short records) head and index.
uint64_t NsaIndexSize(const std::vector<PackedEntry>& entries, bool longRecords);
// The head and index: count, data base, then one record per entry with
// offsets that follow one another from 0. Requires NsaIndexSize <= kNsaMaxDataBase.
ByteVector NsaIndex(const std::vector<PackedEntry>& entries, bool longRecords);
// The PAK head and its zlib-compressed index (after it come the data). An
// empty vector if zlib fails.
ByteVector PakIndex(const std::vector<PackedEntry>& entries);
// Bytes of the PAK index before compression.
uint64_t PakIndexSize(const std::vector<PackedEntry>& entries);

// NScripter LZSS: a greedy match search over the 256-byte window (spaces
// before the first byte), literals and matches of 2 to 17 bytes.
ByteVector EncodeLzss(const uint8_t* data, size_t size);
// NBZ entry data: the big-endian u32 size, then a bzip2 stream (900k blocks).
// False if libbzip2 fails.
bool EncodeNbz(const uint8_t* data, size_t size, ByteVector* out);
// A zlib stream (the form PAK uses for entries and index); false if zlib fails.
bool EncodeZlib(const uint8_t* data, size_t size, int level, ByteVector* out);

// An archive name as names are compared: ASCII letters folded as Windows
// folds them in CP932 (the second byte of a double-byte character never), and
// '/' between folders taken as '\'.
std::string FoldedName(const std::string& name);
// Whether a byte starts a CP932 double-byte character.
bool IsCp932LeadByte(uint8_t byte);
