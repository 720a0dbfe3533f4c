// KOEPAC voice archives: recognition, index records and the block decoder.
#include "spi/koepac/koepac_archive.h"

#include <cstring>

#include "loopfade/wave_header.h"

const char* const kLumidorPluginInfo[kLumidorPluginInfoCount] = {
    "00AM",
    "Lumidor - KOEPAC Archive extract library ver 0.01",
    "*.KOE",
    "KOEPAC Archive file(*.KOE)",
    "*.NWK;*.OVK",
    "NWK/OVK Archive file(*.NWK;*.OVK)",
};

namespace {

// Archive head:
//   0x00(6): "KOEPAC"
//   0x06(10): not read
//   0x10(4): entry count
//   0x14(4): not read
//   0x18(4): sample rate in Hz, 0 = 22050
//   0x1C(4): not read
//   0x20: 8-byte index records
constexpr uint32_t kHeadSize = 32;
constexpr uint32_t kMagicLow = 0x50454F4B;  // "KOEP"
constexpr uint32_t kMagicHigh = 0x4341;     // "AC"
constexpr uint32_t kDefaultRate = 22050;

// Index record:
//   0x00(2): sound number
//   0x02(2): block count B
//   0x04(4): archive offset of the entry's data: B u16 block lengths, then the blocks
constexpr uint32_t kRecordSize = 8;

constexpr uint32_t kBlockSamples = 1024;
constexpr uint32_t kStoredBlockLength = 1024;  // one table index per byte; shorter = nibble codes
constexpr uint32_t kBlockBytes = 2 * kBlockSamples;
constexpr uint32_t kMaxBlocks = 65536;
constexpr uint32_t kNibbleEscape = 15;
// Decoded blocks leave in pieces of this many.
constexpr uint32_t kStagedBlocks = 32;

struct KoeFields {
  uint32_t waveRate;
  uint32_t headCount;
  uint32_t dataStart;  // salvaging: the first record's data offset, where the records end
};

struct KoeWork {
  int16_t table[256];  // computed for every extraction by FillTable
  uint8_t blockInput[kStoredBlockLength];
  uint8_t output[kStagedBlocks * kBlockBytes];
  uint8_t blockLengths[2 * kMaxBlocks];  // B u16s as read
};

bool DetectArchive(const uint8_t* head, uint32_t /*length*/, ArchiveSource* source) {
  if (ReadLE32(head) != kMagicLow || ReadLE16(head + 4) != kMagicHigh) return false;
  if (source != nullptr) {
    const uint32_t rate = ReadLE32(head + 24);
    source->entryCount = ReadLE32(head + 16);
    source->indexStart = kHeadSize;
    FormatFields<KoeFields>(source)->waveRate = rate != 0 ? rate : kDefaultRate;
    FormatFields<KoeFields>(source)->headCount = source->entryCount;
  }
  return true;
}

// Salvaging, the records end where the first one's data begin, whatever the
// count says; the count is bounded by that.
int LoadIndex(ArchiveSource* source) {
  if (!source->salvage) return kSpiOk;
  KoeFields* fields = FormatFields<KoeFields>(source);
  uint8_t record[kRecordSize];
  const bool read = SeekArchive(source, kHeadSize) && ReadArchive(source, record, kRecordSize) == kRecordSize;
  fields->dataStart = read ? ReadLE32(record + 4) : 0;
  // An archive of no entries has no record to bound them by.
  if (fields->dataStart < kHeadSize + kRecordSize) return source->entryCount == 0 ? kSpiOk : kSpiIoError;
  const uint32_t records = (fields->dataStart - kHeadSize) / kRecordSize;
  if (records != source->entryCount) source->indexDamaged = 1;
  source->entryCount = records;
  return kSpiOk;
}

int ReadEntry(ArchiveSource* source, uint32_t position, uint32_t entryNumber, EntryInfo* entry,
              uint32_t* recordLength) {
  // This record and the next: the next one's data offset ends this entry.
  uint8_t records[2 * kRecordSize];
  if (!SeekArchive(source, position) || ReadArchive(source, records, sizeof(records)) != sizeof(records)) {
    return kSpiIoError;
  }
  const uint32_t number = ReadLE16(records);
  const uint32_t blocks = ReadLE16(records + 2);
  const uint32_t dataOffset = ReadLE32(records + 4);
  const uint32_t dataEnd = entryNumber + 1 == source->entryCount ? source->size : ReadLE32(records + kRecordSize + 4);
  // Salvaging, a record whose data would begin inside the index is left out.
  if (source->salvage && dataOffset < FormatFields<KoeFields>(source)->dataStart) source->recordDamaged = 1;
  memset(entry->method, 0, sizeof(entry->method));
  memcpy(entry->method, "koepac", 6);
  entry->position = position;
  entry->compsize = dataEnd - dataOffset;
  entry->filesize = blocks * kBlockBytes + kWaveHeaderBytes;
  entry->timestamp = blocks;
  entry->path[0] = '\0';
  wsprintfA(entry->filename, "%08d.wav", static_cast<int>(number));
  entry->crc = dataOffset;
  source->entryData = dataOffset;
  *recordLength = kRecordSize;
  return kSpiOk;
}

// T[128 ± m] = ±(2m² − 1), with the ends pinned to the 16-bit limits.
void FillTable(int16_t* table) {
  table[128] = 0;
  for (int m = 1; m < 128; ++m) {
    const int value = 2 * m * m - 1;
    table[128 + m] = static_cast<int16_t>(value);
    table[128 - m] = static_cast<int16_t>(-value);
  }
  table[255] = 32767;
  table[0] = -32768;
}

// Nibbles low first; 15 escapes to a full byte (low nibble, high nibble). Odd
// codes step the table index up by (v >> 1) + 1, even ones down by v >> 1.
// Samples after the codes run out stay silent: nothing past the block is read.
void DecodeNibbles(const int16_t* table, const uint8_t* codes, uint32_t length, uint8_t* output) {
  const uint32_t nibbles = 2 * length;
  uint32_t next = 0;
  auto take = [&]() -> uint32_t {
    const uint32_t nibble = (codes[next >> 1] >> ((next & 1) * 4)) & 15;
    ++next;
    return nibble;
  };
  uint32_t index = 0;
  for (uint32_t k = 0; k < kBlockSamples && next < nibbles; ++k) {
    uint32_t code = take();
    if (code == kNibbleEscape) {
      if (nibbles - next < 2) return;
      const uint32_t low = take();
      code = low + 16 * take();
    }
    index = ((code & 1) ? index + (code >> 1) + 1 : index - (code >> 1)) & 255;
    WriteLE16(output + 2 * k, static_cast<uint16_t>(table[index]));
  }
}

void DecodeBlock(const KoeWork* work, uint32_t length, uint8_t* output) {
  memset(output, 0, kBlockBytes);
  if (length == kStoredBlockLength) {
    for (uint32_t k = 0; k < kBlockSamples; ++k) {
      WriteLE16(output + 2 * k, static_cast<uint16_t>(work->table[work->blockInput[k]]));
    }
  } else if (length != 0) {
    DecodeNibbles(work->table, work->blockInput, length, output);
  }
}

// The WAVE header, then one block of 1024 samples at a time; progress counts blocks.
int DecodeKoe(ArchiveSource* source, OutputSink* sink, uint32_t blocks, ProgressReporter* progress) {
  KoeWork* work = SinkWork<KoeWork>(sink);
  progress->total = blocks;
  const uint32_t rate = FormatFields<KoeFields>(source)->waveRate;
  WriteWaveHeader(work->output, SampleLayout{rate, 1, 16, 2}, uint64_t{blocks} * kBlockSamples, 0, 0);
  int result = WriteOutput(sink, work->output, kWaveHeaderBytes);
  if (result != kSpiOk) return result;
  FillTable(work->table);
  if (ReadArchive(source, work->blockLengths, 2 * blocks) != 2 * blocks) return kSpiIoError;
  uint32_t staged = 0;
  for (uint32_t j = 0; j < blocks; ++j) {
    result = ReportProgress(progress, j, blocks);
    if (result != kSpiOk) return result;
    const uint32_t length = ReadLE16(work->blockLengths + 2 * j);
    if (length > kStoredBlockLength) return kSpiIoError;
    if (ReadArchive(source, work->blockInput, length) != length) return kSpiIoError;
    if (staged + kBlockBytes > sizeof(work->output)) {
      result = WriteOutput(sink, work->output, staged);
      if (result != kSpiOk) return result;
      staged = 0;
    }
    DecodeBlock(work, length, work->output + staged);
    staged += kBlockBytes;
  }
  return staged > 0 ? WriteOutput(sink, work->output, staged) : kSpiOk;
}

int ExtractEntry(ArchiveSource* source, OutputSink* sink, const EntryInfo* entry, ProgressReporter* progress) {
  if (!SeekArchive(source, entry->crc)) return kSpiIoError;
  return DecodeKoe(source, sink, entry->timestamp, progress);
}

}  // namespace

const ArchiveFormat kKoepacFormat = {
    .pluginInfo = kLumidorPluginInfo,
    .pluginInfoCount = kLumidorPluginInfoCount,
    .supportHeadSize = kHeadSize,
    .supportReadFailureRejects = false,  // a failed head read is ignored
    .openHeadSize = kHeadSize,
    .openHeadMinimum = kHeadSize,  // all of it must arrive
    .keepFileSize = true,  // size = file length, for the last entry's compsize
    .sinkWorkSize = sizeof(KoeWork),
    .DetectArchive = DetectArchive,
    .LoadIndex = LoadIndex,
    .ReadEntry = ReadEntry,
    .ExtractEntry = ExtractEntry,
    .recordBytes = kRecordSize,
};
