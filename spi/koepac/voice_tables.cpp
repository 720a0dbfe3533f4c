// NWK and OVK voice archives: recognition by content, index records and the
// stored copy of an entry.
#include "spi/koepac/voice_tables.h"

#include <algorithm>
#include <cstring>

#include "spi/koepac/koepac_archive.h"

namespace {

// Archive head:
//   0x00(4): entry count N
//   0x04: N records of kRecordSize bytes
// NWK record (12 bytes):            OVK record (16 bytes):
//   0x00(4): entry size               0x00(4): entry size
//   0x04(4): archive offset           0x04(4): archive offset
//   0x08(4): id (names the entry)     0x08(4): id
//                                     0x0C(4): sample count, not read
constexpr uint32_t kCountSize = 4;
constexpr uint32_t kHeadSize = 2048;
constexpr uint32_t kSupportHeadSize = 32;
constexpr uint32_t kNwaHeaderSize = 44;
constexpr uint32_t kOggMagic = 0x5367674F;  // "OggS"

struct VoiceTable {
  uint32_t recordSize;
  const char* nameFormat;
  // Whether the bytes at an entry's start (`length` of them, at most
  // kNwaHeaderSize) begin a file of the archive's kind, `size` bytes long.
  bool (*StartsEntry)(const uint8_t* bytes, uint32_t length, uint32_t size);
};

// A consistent NWA header: the same test that the decoder's probe makes, on
// the entry's own size.
bool StartsNwa(const uint8_t* h, uint32_t length, uint32_t size) {
  if (length < kNwaHeaderSize) return false;
  const uint32_t channels = ReadLE16(h);
  const uint32_t bits = ReadLE16(h + 2);
  const uint32_t rate = ReadLE32(h + 4);
  const uint32_t level = ReadLE32(h + 8);
  const uint32_t blocks = ReadLE32(h + 16);
  const uint32_t pcmBytes = ReadLE32(h + 20);
  const uint32_t streamSize = ReadLE32(h + 24);
  const uint32_t samples = ReadLE32(h + 28);
  const uint32_t blockSamples = ReadLE32(h + 32);
  const uint32_t lastSamples = ReadLE32(h + 36);
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate == 0 || pcmBytes == 0) return false;
  if (uint64_t{samples} * (bits / 8) != pcmBytes) return false;
  if (level == 0xFFFFFFFFu) {
    return streamSize == 0 && blocks == 0 && blockSamples == 0 && lastSamples == 0 &&
           uint64_t{pcmBytes} + kNwaHeaderSize == size;
  }
  return level <= 2 && streamSize == size && blocks != 0 && blockSamples != 0 &&
         uint64_t{blocks - 1} * blockSamples + lastSamples == samples;
}

bool StartsOgg(const uint8_t* h, uint32_t length, uint32_t /*size*/) {
  return length >= 4 && ReadLE32(h) == kOggMagic;
}

constexpr VoiceTable kNwkTable = {12, "%08u.nwa", StartsNwa};
constexpr VoiceTable kOvkTable = {16, "%08u.ogg", StartsOgg};

struct VoiceRecord {
  uint32_t size;
  uint32_t offset;
  uint32_t id;
};

VoiceRecord ParseRecord(const uint8_t* record) {
  return {ReadLE32(record), ReadLE32(record + 4), ReadLE32(record + 8)};
}

// The entries begin where the table ends or later and end inside the file
// (`fileSize` 0xFFFFFFFF when it is not known).
bool RecordFits(const VoiceRecord& record, uint64_t tableEnd, uint64_t fileSize) {
  return record.offset >= tableEnd && uint64_t{record.offset} + record.size <= fileSize;
}

// What the head alone shows: a count of at least one and the records that
// it holds fitting after the table, the first one's data beginning as its
// kind does where the head holds them.
bool DetectTable(const VoiceTable& table, const uint8_t* head, uint32_t length, ArchiveSource* source) {
  if (length < kCountSize + table.recordSize) return false;
  const uint32_t count = ReadLE32(head);
  if (count == 0) return false;
  const uint64_t tableEnd = kCountSize + uint64_t{count} * table.recordSize;
  const uint32_t inHead = static_cast<uint32_t>(std::min<uint64_t>(count, (length - kCountSize) / table.recordSize));
  for (uint32_t i = 0; i < inHead; ++i) {
    const VoiceRecord record = ParseRecord(head + kCountSize + i * table.recordSize);
    if (!RecordFits(record, tableEnd, 0xFFFFFFFFu)) return false;
  }
  const VoiceRecord first = ParseRecord(head + kCountSize);
  if (first.size == 0) return false;
  if (first.offset < length) {
    const uint32_t shown = std::min({length - first.offset, first.size, kNwaHeaderSize});
    // A head cut before the entry's first bytes is left to the open.
    if (shown == std::min(first.size, kNwaHeaderSize) && !table.StartsEntry(head + first.offset, shown, first.size)) {
      return false;
    }
  }
  if (source != nullptr) {
    source->entryCount = count;
    source->indexStart = kCountSize;
  }
  return true;
}

// The whole check, with the archive at hand: every record inside the file,
// no two entries overlapping, the first entry's bytes beginning as its kind
// does. Anything else is not an archive of this kind.
int CheckTable(const VoiceTable& table, ArchiveSource* source) {
  const uint64_t tableBytes = uint64_t{source->entryCount} * table.recordSize;
  if (kCountSize + tableBytes > source->size) return kSpiNotArchive;
  if (tableBytes > kMaxBlockBytes) return kSpiNoMemory;
  // The table (justified by the file's length), then one u64 per entry.
  const uint64_t spanStart = (tableBytes + 7) / 8 * 8;
  const uint64_t bytes = spanStart + uint64_t{source->entryCount} * sizeof(uint64_t);
  if (bytes > kMaxBlockBytes) return kSpiNoMemory;
  HLOCAL block = LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(bytes));
  if (block == nullptr) return kSpiNoMemory;
  uint8_t* records = static_cast<uint8_t*>(block);
  uint64_t* spans = reinterpret_cast<uint64_t*>(records + spanStart);
  int result = kSpiOk;
  if (!SeekArchive(source, kCountSize) ||
      ReadArchive(source, records, static_cast<uint32_t>(tableBytes)) != tableBytes) {
    result = kSpiIoError;
  }
  uint32_t spanCount = 0;
  for (uint32_t i = 0; i < source->entryCount && result == kSpiOk; ++i) {
    const VoiceRecord record = ParseRecord(records + uint64_t{i} * table.recordSize);
    if (!RecordFits(record, kCountSize + tableBytes, source->size)) result = kSpiNotArchive;
    if (record.size != 0) spans[spanCount++] = uint64_t{record.offset} << 32 | record.size;
  }
  if (result == kSpiOk) {
    std::sort(spans, spans + spanCount);
    for (uint32_t i = 1; i < spanCount && result == kSpiOk; ++i) {
      const uint64_t previousEnd = (spans[i - 1] >> 32) + (spans[i - 1] & 0xFFFFFFFFu);
      if ((spans[i] >> 32) < previousEnd) result = kSpiNotArchive;
    }
  }
  if (result == kSpiOk) {
    const VoiceRecord first = ParseRecord(records);
    uint8_t start[kNwaHeaderSize];
    const uint32_t want = std::min(first.size, kNwaHeaderSize);
    if (!SeekArchive(source, first.offset) || ReadArchive(source, start, want) != want) {
      result = kSpiIoError;
    } else if (!table.StartsEntry(start, want, first.size)) {
      result = kSpiNotArchive;
    }
  }
  LocalFree(block);
  return result;
}

// The record at `position`, which must be where one of the records starts.
int ReadVoiceEntry(const VoiceTable& table, ArchiveSource* source, uint32_t position, EntryInfo* entry,
                   uint32_t* recordLength) {
  const uint64_t tableEnd = kCountSize + uint64_t{source->entryCount} * table.recordSize;
  if (position < kCountSize || (position - kCountSize) % table.recordSize != 0 || position >= tableEnd) {
    return kSpiIoError;
  }
  uint8_t bytes[16];
  if (!SeekArchive(source, position) || ReadArchive(source, bytes, table.recordSize) != table.recordSize) {
    return kSpiIoError;
  }
  const VoiceRecord record = ParseRecord(bytes);
  if (!RecordFits(record, tableEnd, source->size)) return kSpiIoError;
  memset(entry->method, 0, sizeof(entry->method));
  memcpy(entry->method, "raw", 3);
  entry->position = position;
  entry->compsize = record.size;
  entry->filesize = record.size;
  entry->timestamp = 0;
  entry->path[0] = '\0';
  wsprintfA(entry->filename, table.nameFormat, record.id);
  entry->crc = record.offset;
  source->entryData = record.offset;
  *recordLength = table.recordSize;
  return kSpiOk;
}

int ExtractVoiceEntry(ArchiveSource* source, OutputSink* sink, const EntryInfo* entry, ProgressReporter* progress) {
  if (entry->filesize != 0 && !SeekArchive(source, entry->crc)) return kSpiIoError;
  return CopyStored(source, sink, 0, entry->filesize, progress);
}

template <const VoiceTable& kTable>
bool Detect(const uint8_t* head, uint32_t length, ArchiveSource* source) {
  return DetectTable(kTable, head, length, source);
}

template <const VoiceTable& kTable>
int Check(ArchiveSource* source) {
  return CheckTable(kTable, source);
}

template <const VoiceTable& kTable>
int Read(ArchiveSource* source, uint32_t position, uint32_t /*entryNumber*/, EntryInfo* entry,
         uint32_t* recordLength) {
  return ReadVoiceEntry(kTable, source, position, entry, recordLength);
}

template <const VoiceTable& kTable>
constexpr ArchiveFormat MakeFormat() {
  return {
      .pluginInfo = kLumidorPluginInfo,
      .pluginInfoCount = kLumidorPluginInfoCount,
      // What hosts hand IsSupported at the least (the KOEPAC head): the count
      // and the first two records.
      .supportHeadSize = kSupportHeadSize,
      .supportReadFailureRejects = true,
      .openHeadSize = kHeadSize,
      .openHeadMinimum = 0,  // a short head is judged by the whole check
      .keepFileSize = true,  // every record is checked against the file's length
      .sinkWorkSize = 0,
      .DetectArchive = Detect<kTable>,
      .LoadIndex = Check<kTable>,
      .ReadEntry = Read<kTable>,
      .ExtractEntry = ExtractVoiceEntry,
      .recordBytes = kTable.recordSize,
  };
}

}  // namespace

const ArchiveFormat kNwkFormat = MakeFormat<kNwkTable>();
const ArchiveFormat kOvkFormat = MakeFormat<kOvkTable>();
