// The NSA/SAR index: layout detection, index records, the second pass for
// entries listed under another name, and the extraction dispatch.
#include <cstring>

#include "spi/nscripter/nscripter.h"

namespace {

constexpr uint32_t kRecordWindowSize = 256;
constexpr uint32_t kMinRecordBytes = 8;
// Type code, offset, stored and unpacked size after the name's terminator.
constexpr uint32_t kLongRecordFields = 13;
constexpr uint32_t kShortRecordFields = 8;
// Room for the longest name a record may have.
constexpr uint32_t kLongRecordWindow = kLongestEntryName + 1 + kLongRecordFields;
constexpr uint32_t kDataBaseLimit = 1u << 24;
constexpr uint32_t kMaxTypeCode = 4;
constexpr uint32_t kSuffixLength = 4;  // ".bmp" / ".wav"
// The head that recognition has always looked at for the first records.
constexpr uint32_t kClassicHead = 512;
// The head that both IsSupported and OpenArchive read.
constexpr uint32_t kHeadSize = 2048;
// The fewest bytes of an NBZ size prefix or of an SPB image's width and height.
constexpr uint32_t kMarkedHeadBytes = 4;
constexpr uint32_t kRepairedHeaderSize = 20;
constexpr uint32_t kRepairedHeadRead = 8;
constexpr char kRepairedName[] = "w\\w4\\3\\mutuki_1367.wav";

constexpr char kInfo[] =
    "Pembrol - NScripter2 Archive extract library ver 0.04 powered by libbzip2 "
    "Copyright (C) 1996-2002 Julian R Seward.";
constexpr const char* kPluginInfo[] = {"00AM", kInfo, "*.NSA;*.SAR", "NScripter2 Archive file(*.NSA;*.SAR)"};

// Method names by type code 0..4; 3 names none.
constexpr const char* kMethodNames[] = {"raw", "spb", "lzss", nullptr, "nbz"};
constexpr char kUnknownMethod[] = "unknown";

// The format's fields inside ArchiveSource.
struct NsaFields {
  uint32_t dataBase;  // record offsets are relative to it; the records end there
  uint32_t headCount;  // the entry count of the head (salvaging, entryCount bounds the records instead)
  uint32_t layout;    // 0: short records; 1, 2: records with type code and unpacked size
  // What the last ReadEntry found, for GetFile.
  uint32_t entryType;
  uint32_t entryData;  // absolute offset of the entry's data
  // The last record's type code and unpacked size as the index holds them.
  uint32_t indexType;
  uint32_t indexUnpacked;
};

// One index record as parsed from a window of bytes; bytes past the window read as 0.
struct NsaRecord {
  uint32_t nameStart;
  uint32_t nameLength;
  uint32_t typeCode;
  uint32_t offset;
  uint32_t storedSize;
  uint32_t unpackedSize;
  uint32_t length;  // bytes consumed
};

uint32_t ByteAt(const uint8_t* window, uint32_t length, uint32_t i) { return i < length ? window[i] : 0; }

uint32_t Be16At(const uint8_t* window, uint32_t length, uint32_t i) {
  return (ByteAt(window, length, i) << 8) | ByteAt(window, length, i + 1);
}

uint32_t Be32At(const uint8_t* window, uint32_t length, uint32_t i) {
  return (Be16At(window, length, i) << 16) | Be16At(window, length, i + 2);
}

NsaRecord ParseRecord(const uint8_t* window, uint32_t length, uint32_t start, uint32_t layout) {
  NsaRecord record;
  uint32_t pos = start;
  while (pos < length && window[pos] != 0) ++pos;
  record.nameStart = start;
  record.nameLength = pos - start;
  if (pos < length) ++pos;  // the terminator
  record.typeCode = 0;
  if (layout != 0) record.typeCode = ByteAt(window, length, pos++);
  record.offset = Be32At(window, length, pos);
  record.storedSize = Be32At(window, length, pos + 4);
  pos += 8;
  record.unpackedSize = record.storedSize;
  if (layout != 0) {
    record.unpackedSize = Be32At(window, length, pos);
    pos += 4;
  }
  if (record.unpackedSize == 0) record.typeCode = 0;
  record.length = pos - start;
  return record;
}

// Whether the head is consistent under one layout; the first two or three
// records must follow one another in the data area. Every archive that this
// test takes is read with the layout it picks, as it always was.
bool FitsLayout(const uint8_t* head, uint32_t length, uint32_t layout, uint32_t* count, uint32_t* dataBase) {
  const uint32_t start = layout == 2 ? 1 : 0;
  *count = Be16At(head, length, start);
  if (*count < 2) return false;
  *dataBase = Be32At(head, length, start + 2);
  if (*dataBase == 0 || *dataBase >= kDataBaseLimit) return false;
  if (layout == 2) *dataBase += 1;
  const NsaRecord a = ParseRecord(head, length, start + 6, layout);
  const NsaRecord b = ParseRecord(head, length, start + 6 + a.length, layout);
  if (a.offset != 0 || a.storedSize == 0 || b.storedSize == 0) return false;
  if (a.typeCode > kMaxTypeCode || b.typeCode > kMaxTypeCode || b.offset != a.storedSize) return false;
  if (*count > 2) {
    const NsaRecord c = ParseRecord(head, length, start + 6 + a.length + b.length, layout);
    if (c.storedSize == 0 || c.typeCode > kMaxTypeCode || c.offset != a.storedSize + b.storedSize) return false;
  }
  return true;
}

bool KnownTypeCode(uint32_t code) { return code <= kMaxTypeCode && kMethodNames[code] != nullptr; }

// Whether the index, as far as the head holds it, is one that packers write:
// every record has a name of printable bytes, a known type code and data
// that stay in 32 bits, and the records end exactly at the data base, where
// the data start. Records past the head are left to the listing, as long as
// the index has room for them. Entries may be empty, in any order, with gaps.
bool IndexConsistent(const uint8_t* head, uint32_t length, uint32_t layout, uint32_t* count,
                     uint32_t* dataBase) {
  const uint32_t start = layout == 2 ? 1 : 0;
  *count = Be16At(head, length, start);
  if (*count == 0) return false;
  *dataBase = Be32At(head, length, start + 2);
  if (*dataBase == 0 || *dataBase >= kDataBaseLimit) return false;
  if (layout == 2) *dataBase += 1;
  const uint32_t fields = layout == 0 ? kShortRecordFields : kLongRecordFields;
  const uint32_t shortest = 2 + fields;  // a one-byte name and its terminator
  uint32_t pos = start + 6;
  if (*dataBase < pos + *count * shortest) return false;
  uint32_t i = 0;
  for (; i < *count; ++i) {
    const uint8_t* end = pos < length ? static_cast<const uint8_t*>(memchr(head + pos, 0, length - pos)) : nullptr;
    if (end == nullptr) break;  // the name runs past the head
    const uint32_t nameLength = static_cast<uint32_t>(end - head) - pos;
    if (nameLength == 0 || nameLength > kLongestEntryName) return false;
    for (uint32_t k = pos; k < pos + nameLength; ++k) {
      if (head[k] < 0x20) return false;
    }
    if (pos + nameLength + 1 + fields > length) break;  // the fields run past the head
    const NsaRecord record = ParseRecord(head, length, pos, layout);
    if (pos + record.length > *dataBase || !KnownTypeCode(record.typeCode)) return false;
    if (uint64_t{*dataBase} + record.offset + record.storedSize > 0x100000000ull) return false;
    pos += record.length;
  }
  if (i == *count) return pos == *dataBase;
  return i > 0 && *dataBase - pos >= (*count - i) * shortest;
}

void SetFields(ArchiveSource* source, uint32_t layout, uint32_t count, uint32_t dataBase) {
  source->entryCount = count;
  source->indexStart = layout == 2 ? 7 : 6;
  NsaFields* fields = FormatFields<NsaFields>(source);
  fields->dataBase = dataBase;
  fields->headCount = count;
  fields->layout = layout;
  // Salvaging, the data base bounds the records, whatever the count says;
  // the listing ends where they end.
  if (source->salvage) source->entryCount = (dataBase - source->indexStart) / kMinRecordBytes;
}

// Whether the head begins as an NSA/SAR of this layout does, the count aside:
// a data base past the first record, and a first record with a printable
// name, a known type code and its fields before the data base, all inside
// the file's `fileBytes`; a second record, where the data base leaves room
// for one, begins with a name too. With `stored`, the first entry must
// also hold data: the layouts are told apart by it first.
bool FirstRecordPlain(const uint8_t* head, uint32_t length, uint32_t layout, uint32_t fileBytes, bool stored,
                      uint32_t* count, uint32_t* dataBase) {
  const uint32_t start = layout == 2 ? 1 : 0;
  *count = Be16At(head, length, start);
  *dataBase = Be32At(head, length, start + 2);
  if (*dataBase == 0 || *dataBase >= kDataBaseLimit) return false;
  if (layout == 2) *dataBase += 1;
  const uint32_t pos = start + 6;
  const uint8_t* end = pos < length ? static_cast<const uint8_t*>(memchr(head + pos, 0, length - pos)) : nullptr;
  if (end == nullptr) return false;
  const uint32_t nameLength = static_cast<uint32_t>(end - head) - pos;
  if (nameLength == 0) return false;
  for (uint32_t k = pos; k < pos + nameLength; ++k) {
    if (head[k] < 0x20) return false;
  }
  const uint32_t fields = layout == 0 ? kShortRecordFields : kLongRecordFields;
  if (pos + nameLength + 1 + fields > length) return false;
  const NsaRecord record = ParseRecord(head, length, pos, layout);
  const uint32_t recordEnd = pos + record.length;
  if (recordEnd > *dataBase || recordEnd > fileBytes || !KnownTypeCode(record.typeCode)) return false;
  if (stored && record.storedSize == 0) return false;
  return recordEnd == *dataBase || (recordEnd < length && recordEnd < fileBytes && head[recordEnd] >= 0x20);
}

// Both IsSupported and OpenArchive hand over the same 2048-byte head, so the
// two always agree. Archives that the classic test takes keep its layout (on
// the 512 bytes it always had); the others are tried by their whole index.
bool DetectNsa(const uint8_t* head, uint32_t length, ArchiveSource* source) {
  const uint32_t classic = length < kClassicHead ? length : kClassicHead;
  for (uint32_t pass = 0; pass < 2; ++pass) {
    // Fixed order: an archive consistent under layout 0 is read as layout 0.
    for (uint32_t layout = 0; layout < 3; ++layout) {
      uint32_t count = 0;
      uint32_t dataBase = 0;
      const bool fits = pass == 0 ? FitsLayout(head, classic, layout, &count, &dataBase)
                                  : IndexConsistent(head, length, layout, &count, &dataBase);
      if (!fits) continue;
      if (source != nullptr) SetFields(source, layout, count, dataBase);
      return true;
    }
  }
  // To salvage: a head that is plainly NSA/SAR, whatever its count says and
  // whatever the records after the first hold.
  for (uint32_t pass = 0; source != nullptr && source->salvage && pass < 6; ++pass) {
    const uint32_t layout = pass % 3;
    uint32_t count = 0;
    uint32_t dataBase = 0;
    // Inside the file only: the zeros after a short file are no record.
    if (!FirstRecordPlain(head, length, layout, ArchiveBytesFrom(source, 0), pass < 3, &count, &dataBase)) continue;
    SetFields(source, layout, count, dataBase);
    return true;
  }
  return false;
}

void SetMethod(EntryInfo* entry, const char* text) {
  memset(entry->method, 0, sizeof(entry->method));
  memcpy(entry->method, text, strlen(text));
}

int ReadNsaEntry(ArchiveSource* source, uint32_t position, uint32_t entryNumber, EntryInfo* entry,
                 uint32_t* recordLength) {
  NsaFields* fields = FormatFields<NsaFields>(source);
  if (source->salvage && position == fields->dataBase) {
    // The records end here: the head's count should have said as much.
    source->indexEnded = 1;
    if (entryNumber != fields->headCount) source->indexDamaged = 1;
    return kSpiOk;
  }
  uint8_t window[kLongRecordWindow];
  if (!SeekArchive(source, position)) return kSpiIoError;
  uint32_t got = ReadArchive(source, window, kRecordWindowSize);
  if (source->salvage && entryNumber >= fields->headCount) {
    // Past the records the head counts, only a plain name is one more
    // record (the count said too few); anything else is a gap before the data.
    const void* end = memchr(window, 0, got);
    const uint32_t length = end == nullptr ? got : static_cast<uint32_t>(static_cast<const uint8_t*>(end) - window);
    bool plain = length != 0 && end != nullptr;
    for (uint32_t k = 0; k < length && plain; ++k) plain = window[k] >= 0x20;
    if (!plain) {
      source->indexEnded = 1;
      return kSpiOk;
    }
    source->indexDamaged = 1;
  }
  if (got < kMinRecordBytes) return kSpiIoError;
  const void* nameEnd = memchr(window, 0, got);
  const uint32_t fieldsEnd =
      nameEnd == nullptr ? got + 1 : static_cast<uint32_t>(static_cast<const uint8_t*>(nameEnd) - window) + 1 +
                                         (fields->layout == 0 ? kShortRecordFields : kLongRecordFields);
  if (got == kRecordWindowSize && fieldsEnd > got) {
    // A long name: the rest of the record follows.
    got += ReadArchive(source, window + got, kLongRecordWindow - got);
  }
  NsaRecord record = ParseRecord(window, got, 0, fields->layout);
  *recordLength = record.length;
  fields->indexType = record.typeCode;
  fields->indexUnpacked = record.unpackedSize;
  if (record.nameLength > kLongestEntryName) return kSpiIoError;
  // A record cut by the archive's end describes nothing: no made-up fields.
  if (record.nameLength == got || record.length > got) return kSpiIoError;
  if (source->salvage) {
    // Salvaging, the records must end at the data base; an entry whose data
    // would end past 4 GiB is no entry of any archive, and is left out. One
    // whose data the archive's end cuts, or lost, is an entry still.
    if (uint64_t{position} + record.length > fields->dataBase) return kSpiIoError;
    if (uint64_t{fields->dataBase} + record.offset + record.storedSize > 0x100000000ull) source->recordDamaged = 1;
  }
  window[record.nameLength] = 0;  // where the name ends the window, too; its fields are parsed
  const char* name = reinterpret_cast<const char*>(window);

  const char* method = record.typeCode <= kMaxTypeCode ? kMethodNames[record.typeCode] : nullptr;
  if (method == nullptr) {
    method = kUnknownMethod;
    record.typeCode = kNsaStored;
    record.unpackedSize = record.storedSize;
  }
  if (lstrcmpA(name, kRepairedName) == 0) {
    record.unpackedSize += 12;
    record.typeCode = kNsaRepairedWave;
  }

  // Entries named *.nbz or *.spb are decoded by their name, and listed with
  // ".wav" or ".bmp" appended; an empty one is nothing to decode.
  const uint32_t directory = SplitEntryName(name, static_cast<int32_t>(record.nameLength));
  const char* file = name + directory;
  const uint32_t fileLength = record.nameLength - directory;
  const uint32_t dot = FindExtension(file, fileLength);
  bool spb = false;
  bool marked = false;
  if (dot != 0 && fileLength - dot == kSuffixLength && record.storedSize != 0) {
    char extension[kSuffixLength + 1];
    memcpy(extension, file + dot, kSuffixLength);
    extension[kSuffixLength] = '\0';
    spb = lstrcmpiA(extension, ".spb") == 0;
    marked = spb || lstrcmpiA(extension, ".nbz") == 0;
  }
  if (!StoreEntryName(source, entry, name, record.nameLength, marked ? kSuffixLength : 0)) return kSpiIoError;

  const uint32_t dataOffset = fields->dataBase + record.offset;
  entry->timestamp = 0;
  entry->crc = 0;
  if (marked) {
    source->markedCount += 1;
    entry->timestamp = spb ? 1 : 0;
    entry->crc = dataOffset;
    // Listed by what extraction does.
    method = spb ? kMethodNames[kNsaSpb] : kMethodNames[kNsaNbz];
  }
  SetMethod(entry, method);
  entry->position = position;
  entry->compsize = record.storedSize;
  entry->filesize = record.unpackedSize;
  fields->entryType = record.typeCode;
  fields->entryData = dataOffset;
  source->entryData = dataOffset;
  return kSpiOk;
}

const char* NsaListingSuffix(const EntryInfo* entry) {
  if (entry->crc == 0) return "";
  return entry->timestamp == 1 ? ".bmp" : ".wav";
}

// Whether a marked entry's data hold its size prefix or its width and height.
// A truncated archive, or an entry shorter than that, lists still, and fails
// when it is extracted.
bool MarkedHeadPresent(ArchiveSource* source, const EntryInfo* entry) {
  return entry->compsize >= kMarkedHeadBytes && ArchiveBytesFrom(source, entry->crc) >= kMarkedHeadBytes;
}

int FinishNsaEntry(ArchiveSource* source, EntryInfo* entry) {
  if (entry->crc == 0) return kSpiOk;
  if (MarkedHeadPresent(source, entry)) {
    uint8_t head[kMarkedHeadBytes];
    if (!SeekArchive(source, entry->crc) || ReadArchive(source, head, kMarkedHeadBytes) < kMarkedHeadBytes) {
      return kSpiIoError;
    }
    if (entry->timestamp == 1) {
      const uint64_t bitmapSize = SpbBitmapSize(ReadBE16(head), ReadBE16(head + 2));
      if (bitmapSize > 0xFFFFFFFFu) return kSpiIoError;  // no 32-bit size describes it
      entry->filesize = static_cast<uint32_t>(bitmapSize);
    } else {
      entry->filesize = ReadBE32(head);
    }
  }
  // StoreEntryName left room for the suffix.
  const size_t used = strlen(entry->filename);
  memcpy(entry->filename + used, NsaListingSuffix(entry), kSuffixLength + 1);
  return kSpiOk;
}

// The stored data of the repaired entry are a WAVE file without its first 12
// bytes; rebuild them, with 16 as the format chunk's size.
int ExtractRepairedWave(ArchiveSource* source, OutputSink* sink, uint32_t size, ProgressReporter* progress) {
  uint8_t head[kRepairedHeadRead];
  if (ReadArchive(source, head, kRepairedHeadRead) < kRepairedHeadRead) return kSpiIoError;
  uint8_t header[kRepairedHeaderSize];
  memcpy(header, "RIFF", 4);      // 0x00(4)
  WriteLE32(header + 4, size - 8);  // 0x04(4): RIFF size
  memcpy(header + 8, "WAVE", 4);  // 0x08(4)
  memcpy(header + 12, head, 4);   // 0x0C(4): chunk id from the data
  WriteLE32(header + 16, 16);     // 0x10(4): format chunk size
  const int result = WriteOutput(sink, header, kRepairedHeaderSize);
  if (result != kSpiOk) return result;
  return CopyStored(source, sink, kRepairedHeaderSize, size, progress);
}

int ExtractNsaEntry(ArchiveSource* source, OutputSink* sink, const EntryInfo* entry, ProgressReporter* progress) {
  const NsaFields* fields = FormatFields<NsaFields>(source);
  if (entry->crc != 0 && !MarkedHeadPresent(source, entry)) return kSpiIoError;
  // A name decides before the type code: marked entries decode by their extension.
  const uint32_t type = entry->timestamp == 1 ? kNsaSpb : entry->crc != 0 ? kNsaNbz : fields->entryType;
  const uint32_t dataOffset = fields->entryData + (type == kNsaNbz ? 4 : 0);  // past the NBZ size prefix
  if (!SeekArchive(source, dataOffset)) return kSpiIoError;
  const uint32_t size = entry->filesize;
  // The bytes the decoders can read: they read on through the archive, and
  // the sizes in the index are header values.
  const uint32_t available = ArchiveBytesFrom(source, dataOffset);
  const uint32_t storedSize = entry->compsize < available ? entry->compsize : available;
  switch (type) {
    case kNsaStored: return CopyStored(source, sink, 0, size, progress);
    case kNsaSpb: return DecodeSpb(source, sink, size, storedSize, progress);
    case kNsaLzss:
      // LZSS has no end of its own and would make up whatever size it is
      // told: no more than its largest expansion of what is there.
      if (size > LzssLargestOutput(available)) return kSpiIoError;
      return DecodeLzss(source, sink, size, progress);
    case kNsaNbz:
      // bzip2 output has no useful bound: the memory block grows as the
      // stream proves it, and a size prefix past the cap is refused.
      if (sink->mode == kSpiMemory && size > kMaxNbzMemoryOutput) return kSpiNoMemory;
      return DecodeNbz(source, sink, size, progress);
    case kNsaRepairedWave: return ExtractRepairedWave(source, sink, size, progress);
    default: return kSpiNotArchive;
  }
}

}  // namespace

NsaStoredRecord LastNsaRecord(ArchiveSource* source) {
  const NsaFields* fields = FormatFields<NsaFields>(source);
  return {fields->layout, fields->indexType, fields->entryData, fields->indexUnpacked};
}

const ArchiveFormat kNscripterFormat = {
    .pluginInfo = kPluginInfo,
    .pluginInfoCount = sizeof(kPluginInfo) / sizeof(kPluginInfo[0]),
    .supportHeadSize = kHeadSize,
    .supportReadFailureRejects = false,  // a failed head read is ignored
    .openHeadSize = kHeadSize,  // the same as IsSupported, so that both recognise alike
    .openHeadMinimum = 0,  // a short head read is ignored
    .keepFileSize = false,
    .sinkWorkSize = sizeof(NscripterWork),
    .DetectArchive = DetectNsa,
    .ReadEntry = ReadNsaEntry,
    .FinishEntry = FinishNsaEntry,
    .ListingSuffix = NsaListingSuffix,
    .ExtractEntry = ExtractNsaEntry,
    .FlushOutput = FlushLzssWindow,
    .recordBytes = kMinRecordBytes,  // a record that reads fewer bytes than this is refused anyway
};
