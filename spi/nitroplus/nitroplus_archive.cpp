// NitroPlus PAK and PCK archives: recognition, index loading, entry records
// and the stored and deflate extractions.
#include "spi/nitroplus/nitroplus_archive.h"

#include <zlib.h>

#include <cstring>

#include "spi/nitroplus/whole_inflate.h"

namespace {

constexpr const char* const kPluginInfo[] = {
    "00AM",
    ("Tarkfen - NitroPlus Archive extract library ver 0.02 powered by zlib 1.1.4 "
     "Copyright (C) 1995-2002 Jean-loup Gailly and Mark Adler"),
    "*.PAK",
    "HelloWorldPack Archive file(*.PAK)",
    "*.PCK",
    "Kikokugai(demo)Pack Archive file(*.PCK)",
};

// PAK head:
//   0x00(4): version, 1 or 2
//   0x04(4): entry count, nonzero
//   0x08(4): index size after inflation, nonzero
//   0x0C(4): stored index size, nonzero
//   0x10(260): version 2 only, not read
//   then the index as a zlib stream, then the entry data area.
constexpr uint32_t kPakIndexStartV1 = 16;
constexpr uint32_t kPakIndexStartV2 = 276;

// PAK index record: 0x00(4) name length L, 0x04(L) name, then five u32s:
//   +0x00 data offset in the data area, +0x04 not read, +0x08 unpacked size,
//   +0x0C method flag, +0x10 stored size.
constexpr uint32_t kPakRecordFixed = 24;
enum PakMethod : uint32_t { kPakStored = 0, kPakDeflate = 1 };

// PCK head:
//   0x00(4): entry count + 1, at least 2
//   0x04(4): size of the names area
//   0x08(4): not read
//   0x0C: 12-byte records (0x00(4) data offset, 0x04(4) size, 0x08(4) not
//   read), the names area, then the entry data area.
constexpr uint32_t kPckIndexStart = 12;
constexpr uint32_t kPckRecordSize = 12;
constexpr uint8_t kPckNameEnd = 0x0D;

// Deflate codes at most 258 bytes in 2 bits: no stream of n bytes inflates to
// more than 1032 n, so a larger declared index is a lie, not an allocation.
constexpr uint64_t kMaxInflateRatio = 1032;
// A PCK names area larger than its texts could be: each of them no longer
// than the longest name, the first (no name) within this.
constexpr uint64_t kLongestPckHeaderText = 65536;

struct PackFields {
  uint32_t indexStart;       // archive offset of the index: 16 or 276 (PAK), 12 (PCK)
  uint32_t indexSize;        // PAK: size after inflation; PCK: records + names area
  uint32_t packedIndexSize;  // PAK: stored index size; PCK: 0
  uint32_t storedIndex;      // 0 = PAK, 1 = PCK
  uint32_t nameOffset;       // PCK: index offset of the text last used
  uint32_t namesTaken;       // PCK: names read since the open
  uint32_t headCount;        // the head's entry count (salvaging, entryCount bounds the records instead)
  uint32_t checkedRecord;    // PAK: the record start that IsPakRecordStart last found (0 at the open)
  uint32_t checkedNumber;    // PAK: its number in the index
  uint8_t* index;            // the loaded index
  uint8_t* packedIndex;      // the stored PAK index while it is inflated
};

// Inflated output leaves in pieces this large: inflate copies each piece into
// its 32 KiB window too, and a file takes one system call per piece.
constexpr uint32_t kInflatePiece = 65536;

struct DeflateWork {
  uint8_t outputBuffer[kInflatePiece];
};

PackFields* Fields(ArchiveSource* source) { return FormatFields<PackFields>(source); }

// zlib allocates on local memory like the rest of the plug-in.
voidpf ZlibAlloc(voidpf /*opaque*/, uInt items, uInt size) {
  const uint64_t bytes = static_cast<uint64_t>(items) * size;
  if (static_cast<SIZE_T>(bytes) != bytes) return Z_NULL;
  return LocalAlloc(LPTR, static_cast<SIZE_T>(bytes));
}

void ZlibFree(voidpf /*opaque*/, voidpf address) { LocalFree(address); }

void PrepareStream(z_stream* stream) {
  memset(stream, 0, sizeof(*stream));
  stream->zalloc = ZlibAlloc;
  stream->zfree = ZlibFree;
  stream->opaque = Z_NULL;
}

void SetMethod(EntryInfo* entry, const char* name) {
  memset(entry->method, 0, sizeof(entry->method));
  memcpy(entry->method, name, strlen(name));
}

// A zlib stream header that inflate takes: deflate with a window of at most
// 32 KiB, a consistent check value and no preset dictionary. Packers write
// the one of their compression level (78 01, 78 5E, 78 9C, 78 DA) or of a
// smaller window.
bool IsZlibHeader(const uint8_t* p) {
  const uint32_t method = p[0] & 0x0F;
  const uint32_t window = p[0] >> 4;
  const bool dictionary = (p[1] & 0x20) != 0;
  return method == 8 && window <= 7 && !dictionary && (p[0] * 256u + p[1]) % 31 == 0;
}

bool DetectPak(const uint8_t* head, ArchiveSource* source) {
  const uint32_t version = ReadLE32(head);
  if (version != 1 && version != 2) return false;
  // Salvaging, a count of 0 is no reason to refuse: the index bounds the records.
  const bool countless = source != nullptr && source->salvage;
  if ((ReadLE32(head + 4) == 0 && !countless) || ReadLE32(head + 8) == 0 || ReadLE32(head + 12) == 0) return false;
  const uint32_t indexStart = version == 1 ? kPakIndexStartV1 : kPakIndexStartV2;
  if (!IsZlibHeader(head + indexStart)) return false;
  if (source != nullptr) {
    PackFields* fields = Fields(source);
    source->entryCount = ReadLE32(head + 4);
    fields->headCount = source->entryCount;
    source->indexStart = 0;  // positions are offsets inside the loaded index
    fields->indexStart = indexStart;
    fields->indexSize = ReadLE32(head + 8);
    fields->packedIndexSize = ReadLE32(head + 12);
    fields->storedIndex = 0;
    fields->nameOffset = 0;
  }
  return true;
}

bool DetectPck(const uint8_t* head, ArchiveSource* source) {
  const uint32_t n = ReadLE32(head);
  if (n < 2) return false;
  const uint32_t count = n - 1;
  // The names area holds n texts, each ended by a carriage return and none
  // longer than a name can be; no listing holds more entries. A small file
  // padded with zeros (a one-entry NSA, say) is then no PCK with a broken index.
  const uint32_t names = ReadLE32(head + 4);
  if (names < n || names > uint64_t{n} * (kLongestEntryName + 1) + kLongestPckHeaderText) return false;
  if (count > kMaxBlockBytes / kEntryRecordSize) return false;
  const uint8_t* records = head + kPckIndexStart;
  // The first data offsets must chain; a one-entry archive has nothing to chain.
  if (count >= 2 && ReadLE32(records + 12) != ReadLE32(records + 4)) return false;
  if (count >= 3 && ReadLE32(records + 24) != ReadLE32(records + 12) + ReadLE32(records + 16)) return false;
  if (source != nullptr) {
    PackFields* fields = Fields(source);
    source->entryCount = count;
    source->indexStart = 0;
    fields->indexStart = kPckIndexStart;
    // May wrap; LoadIndex rejects a wrapped size.
    fields->indexSize = kPckRecordSize * count + ReadLE32(head + 4);
    fields->packedIndexSize = 0;
    fields->storedIndex = 1;
    fields->nameOffset = kPckRecordSize * count;
    fields->namesTaken = 0;
  }
  return true;
}

// The head is always 512 bytes, so every offset read here is inside it.
bool DetectArchive(const uint8_t* head, uint32_t /*length*/, ArchiveSource* source) {
  return DetectPak(head, source) || DetectPck(head, source);
}

// Checks the sizes from the head before they drive an allocation: the stored
// bytes must be in the archive, the records must fit the index.
bool IndexSizesPlausible(const ArchiveSource* source, const PackFields* fields) {
  const uint64_t readSize = fields->storedIndex ? fields->indexSize : fields->packedIndexSize;
  if (fields->indexStart > source->size || readSize > source->size - fields->indexStart) return false;
  if (fields->storedIndex) return static_cast<uint64_t>(kPckRecordSize) * source->entryCount <= fields->indexSize;
  return static_cast<uint64_t>(kPakRecordFixed) * source->entryCount <= fields->indexSize &&
         fields->indexSize <= kMaxInflateRatio * fields->packedIndexSize;
}

int InflateIndex(ArchiveSource* source, PackFields* fields) {
  fields->packedIndex = static_cast<uint8_t*>(LocalAlloc(LPTR, fields->packedIndexSize));
  if (fields->packedIndex == nullptr) return kSpiNoMemory;
  if (ReadArchive(source, fields->packedIndex, fields->packedIndexSize) != fields->packedIndexSize) {
    return kSpiIoError;
  }
  z_stream stream;
  PrepareStream(&stream);
  stream.next_in = fields->packedIndex;
  stream.avail_in = fields->packedIndexSize;
  stream.next_out = fields->index;
  stream.avail_out = fields->indexSize;
  // The library's own version and record size: a foreign pair is refused.
  int z = inflateInit(&stream);
  if (z == Z_OK) {
    z = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
  }
  LocalFree(fields->packedIndex);
  fields->packedIndex = nullptr;
  if (z == Z_MEM_ERROR) return kSpiNoMemory;
  // An index that does not end inside its declared size is corrupt.
  return z == Z_STREAM_END ? kSpiOk : kSpiIoError;
}

int LoadIndex(ArchiveSource* source) {
  PackFields* fields = Fields(source);
  // Salvaging a PAK, the inflated index bounds the records, whatever the count says.
  if (source->salvage && !fields->storedIndex && fields->indexSize <= source->size * kMaxInflateRatio) {
    source->entryCount = fields->indexSize / kPakRecordFixed;
  }
  if (!SeekArchive(source, fields->indexStart)) return kSpiIoError;
  if (!IndexSizesPlausible(source, fields)) return kSpiIoError;
  if (fields->indexSize > kMaxBlockBytes) return kSpiNoMemory;
  fields->index = static_cast<uint8_t*>(LocalAlloc(LPTR, fields->indexSize));
  if (fields->index == nullptr) return kSpiNoMemory;
  if (!fields->storedIndex) return InflateIndex(source, fields);
  return ReadArchive(source, fields->index, fields->indexSize) == fields->indexSize ? kSpiOk : kSpiIoError;
}

void ReleaseArchive(ArchiveSource* source) {
  PackFields* fields = Fields(source);
  if (fields->index != nullptr) LocalFree(fields->index);
  if (fields->packedIndex != nullptr) LocalFree(fields->packedIndex);
  fields->index = nullptr;
  fields->packedIndex = nullptr;
}

// True if a whole PAK record starts at `position`; *nameLength gets its L.
bool PakRecordFits(const PackFields* fields, uint32_t position, uint32_t* nameLength) {
  if (position > fields->indexSize || fields->indexSize - position < kPakRecordFixed) return false;
  *nameLength = ReadLE32(fields->index + position);
  return *nameLength <= fields->indexSize - position - kPakRecordFixed;
}

// GetFile hands any number as a position: it must be where one of the records
// starts. The walk goes on from the record start it last found, where that
// lies before the position, so that reading every record in turn (as an
// extraction of the whole archive does) is not quadratic in the entries.
bool IsPakRecordStart(const ArchiveSource* source, PackFields* fields, uint32_t position) {
  if (position < fields->checkedRecord) {
    fields->checkedRecord = 0;
    fields->checkedNumber = 0;
  }
  uint32_t record = fields->checkedRecord;
  for (uint32_t i = fields->checkedNumber; i < source->entryCount && record <= position; ++i) {
    if (record == position) {
      fields->checkedRecord = record;
      fields->checkedNumber = i;
      return true;
    }
    uint32_t nameLength = 0;
    if (!PakRecordFits(fields, record, &nameLength)) return false;
    record += kPakRecordFixed + nameLength;
  }
  return false;
}

int ReadPakEntry(ArchiveSource* source, PackFields* fields, uint32_t position, uint32_t entryNumber,
                 EntryInfo* entry, uint32_t* recordLength) {
  // Entry 0 is also what GetFile asks for; later ones follow from the walk.
  if (entryNumber == 0 && !IsPakRecordStart(source, fields, position)) return kSpiIoError;
  uint32_t nameLength = 0;
  if (source->salvage && position == fields->indexSize) {
    // The records end with the index: the head's count should have said as much.
    source->indexEnded = 1;
    if (entryNumber != fields->headCount) source->indexDamaged = 1;
    return kSpiOk;
  }
  if (source->salvage && entryNumber >= fields->headCount) {
    // Past the records the head counts, a whole record with a name is one
    // more (the count said too few); anything else ends the index.
    if (position >= fields->indexSize || !PakRecordFits(fields, position, &nameLength) || nameLength == 0) {
      source->indexEnded = 1;
      return kSpiOk;
    }
    source->indexDamaged = 1;
  }
  if (!PakRecordFits(fields, position, &nameLength)) return kSpiIoError;
  const uint8_t* record = fields->index + position;
  const uint8_t* tail = record + 4 + nameLength;
  if (!StoreEntryName(source, entry, reinterpret_cast<const char*>(record + 4), nameLength)) return kSpiIoError;
  const uint32_t dataOffset = ReadLE32(tail);
  const uint32_t unpackedSize = ReadLE32(tail + 8);
  const uint32_t methodFlag = ReadLE32(tail + 12);
  entry->crc = fields->indexStart + fields->packedIndexSize + dataOffset;
  source->entryData = entry->crc;
  entry->filesize = unpackedSize;
  entry->timestamp = methodFlag;
  entry->compsize = ReadLE32(tail + 16);
  if (methodFlag != kPakStored && unpackedSize != 0) {
    SetMethod(entry, methodFlag == kPakDeflate ? "deflate" : "unknown");
  } else {
    SetMethod(entry, "raw");
    entry->compsize = unpackedSize;
  }
  entry->position = position;
  *recordLength = kPakRecordFixed + nameLength;
  return kSpiOk;
}

// Index offset of the carriage return that ends the text at `offset`, or false
// if the names area ends first.
bool FindNameEnd(const PackFields* fields, uint32_t offset, uint32_t* end) {
  if (offset >= fields->indexSize) return false;
  const void* found = memchr(fields->index + offset, kPckNameEnd, fields->indexSize - offset);
  if (found == nullptr) return false;
  *end = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - fields->index);
  return true;
}

int ReadPckEntry(ArchiveSource* source, PackFields* fields, uint32_t position, EntryInfo* entry,
                 uint32_t* recordLength) {
  if (position % kPckRecordSize != 0 || position / kPckRecordSize >= source->entryCount) return kSpiIoError;
  // Names are matched to records by order: the first text is no name, so a
  // walk in order steps past one text and takes the next. A record read out
  // of that order (GetFile's one record, which names its output file in a
  // folder) counts its texts from the start of the names area.
  const uint32_t ordinal = position / kPckRecordSize;
  uint32_t end = 0;
  if (ordinal != fields->namesTaken) {
    fields->nameOffset = kPckRecordSize * source->entryCount;
    for (uint32_t i = 0; i < ordinal; ++i) {
      if (!FindNameEnd(fields, fields->nameOffset, &end)) return kSpiIoError;
      fields->nameOffset = end + 1;
    }
  }
  fields->namesTaken = ordinal + 1;
  if (!FindNameEnd(fields, fields->nameOffset, &end)) return kSpiIoError;
  fields->nameOffset = end + 1;
  if (!FindNameEnd(fields, fields->nameOffset, &end)) return kSpiIoError;
  const uint32_t nameLength = end - fields->nameOffset;
  if (!StoreEntryName(source, entry, reinterpret_cast<const char*>(fields->index + fields->nameOffset), nameLength)) {
    return kSpiIoError;
  }
  const uint8_t* record = fields->index + position;
  entry->crc = fields->indexStart + fields->indexSize + ReadLE32(record);
  source->entryData = entry->crc;
  entry->filesize = entry->compsize = ReadLE32(record + 4);
  entry->timestamp = kPakStored;
  SetMethod(entry, "unknown");
  entry->position = position;
  *recordLength = kPckRecordSize;
  return kSpiOk;
}

int ReadEntry(ArchiveSource* source, uint32_t position, uint32_t entryNumber, EntryInfo* entry,
              uint32_t* recordLength) {
  PackFields* fields = Fields(source);
  if (fields->storedIndex) return ReadPckEntry(source, fields, position, entry, recordLength);
  return ReadPakEntry(source, fields, position, entryNumber, entry, recordLength);
}

// Inflates the zlib stream at the source's position into `size` bytes of output.
int DecodeDeflate(ArchiveSource* source, OutputSink* sink, uint32_t size, ProgressReporter* progress) {
  uint8_t* output = SinkWork<DeflateWork>(sink)->outputBuffer;
  z_stream stream;
  PrepareStream(&stream);
  stream.next_in = sink->inputBuffer;
  stream.avail_in = ReadArchive(source, sink->inputBuffer, kChunkSize);
  stream.next_out = output;
  stream.avail_out = kInflatePiece;
  const int init = inflateInit(&stream);
  if (init != Z_OK) return init == Z_MEM_ERROR ? kSpiNoMemory : kSpiIoError;
  StartSteps(progress, size);
  int result = kSpiOk;
  uint32_t produced = 0;
  while (produced < size) {
    result = ReportStep(progress, produced);
    if (result != kSpiOk) break;
    const int z = inflate(&stream, Z_SYNC_FLUSH);
    // Z_NEED_DICT is no error code, but no dictionary will ever come: without
    // this the loop would ask again for ever.
    if (z != Z_OK && z != Z_STREAM_END) {
      if (z == Z_DATA_ERROR) source->damagedAt = static_cast<uint32_t>(stream.total_in);
      result = kSpiIoError;
      break;
    }
    const uint32_t count = kInflatePiece - stream.avail_out;
    if (count > 0) {
      result = WriteOutput(sink, output, count);
      if (result != kSpiOk) break;
      stream.next_out = output;
      stream.avail_out = kInflatePiece;
      produced = count < size - produced ? produced + count : size;
    }
    if (z == Z_STREAM_END) break;
    // An exhausted archive leaves the stream without input: inflate then fails.
    if (stream.avail_in == 0) {
      stream.next_in = sink->inputBuffer;
      stream.avail_in = ReadArchive(source, sink->inputBuffer, kChunkSize);
    }
  }
  inflateEnd(&stream);
  return result;
}

int ExtractEntry(ArchiveSource* source, OutputSink* sink, const EntryInfo* entry, ProgressReporter* progress) {
  if (!SeekArchive(source, entry->crc)) return kSpiIoError;
  // `timestamp` carries the PAK method flag; PCK entries are stored.
  switch (entry->timestamp) {
    case kPakStored: return CopyStored(source, sink, 0, entry->filesize, progress);
    case kPakDeflate: {
      // The stream may end early, and the memory block is then still completed
      // to filesize: no more than the rest of the archive can inflate to.
      int result = LimitMemoryOutput(sink, kMaxInflateRatio * ArchiveBytesFrom(source, entry->crc));
      if (result != kSpiOk) return result;
      if (InflateWhole(source, sink, entry->compsize, entry->filesize, progress, &result)) return result;
      if (!SeekArchive(source, entry->crc)) return kSpiIoError;
      return DecodeDeflate(source, sink, entry->filesize, progress);
    }
    default: return kSpiNotArchive;
  }
}

}  // namespace

const ArchiveFormat kNitroplusFormat = {
    .pluginInfo = kPluginInfo,
    .pluginInfoCount = sizeof(kPluginInfo) / sizeof(kPluginInfo[0]),
    .supportHeadSize = 512,
    .supportReadFailureRejects = true,  // a failed head read answers 0
    .openHeadSize = 512,
    .openHeadMinimum = 1,  // only an empty read fails
    .keepFileSize = true,  // size = file length
    .sinkWorkSize = sizeof(DeflateWork),
    .DetectArchive = DetectArchive,
    .LoadIndex = LoadIndex,
    .ReleaseArchive = ReleaseArchive,
    .ReadEntry = ReadEntry,
    .ExtractEntry = ExtractEntry,
    .recordBytes = 0,  // the index is loaded (and inflated) whole; LoadIndex bounds it
};
