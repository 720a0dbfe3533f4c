// The drivers behind the exports: listing, lookup and extraction.
#include "spi/common/archive_frame.h"

#include <cstring>

#include "spi/common/entry_names.h"
#include "spi/common/output_sink.h"

namespace {

constexpr unsigned kSourceModeMask = 7;
constexpr unsigned kOutputModeMask = 0x700;
constexpr unsigned kOutputModeShift = 8;

// Zeroes the private fields before a record reaches the host.
void ClearPrivate(EntryInfo* entry) {
  entry->timestamp = 0;
  entry->crc = 0;
}

// Reads one record and, for formats without a second pass, clears its private fields.
int ReadListedEntry(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position, uint32_t number,
                    EntryInfo* entry, uint32_t* recordLength) {
  archive->nameCut = 0;
  const int result = format->ReadEntry(archive, position, number, entry, recordLength);
  if (result == kSpiOk && format->FinishEntry == nullptr) ClearPrivate(entry);
  return result;
}

// GetFileInfo for an archive with cut names: the lookup in the whole listing.
int FindInListing(const ArchiveFormat* format, const char* source, SpiInt length, const char* name,
                  unsigned flags, EntryInfo* entry) {
  ArchiveSource archive;
  HLOCAL table = nullptr;
  int result = OpenArchive(format, source, length, flags & kSourceModeMask, &archive);
  if (result == kSpiOk) result = ListArchive(format, &archive, &table, nullptr, nullptr);
  CloseArchive(format, &archive);
  if (result != kSpiOk) return result;
  const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
  result = kSpiLockFailed;
  if (entries != nullptr) {
    result = kSpiNotFound;
    for (uint32_t i = 0; i < archive.entryCount; ++i) {
      if (!NameMatches(&entries[i], "", name, flags)) continue;
      *entry = entries[i];
      result = kSpiOk;
      break;
    }
    LocalUnlock(table);
  }
  LocalFree(table);
  return result;
}

// The full name of the entry just read, for a listing's callback.
void ReportFullName(const ArchiveFormat* format, const ArchiveSource* archive, const EntryInfo* entry,
                    uint32_t number, char* out, EntryNameCallback callback, void* user) {
  constexpr uint32_t kCapacity = kLongestEntryName + 1 + kKeptExtension;
  uint32_t used = 0;
  out[0] = '\0';
  if (archive->nameCut) {
    AppendName(out, kCapacity, &used, archive->fullName);
  } else {
    AppendName(out, kCapacity, &used, entry->path);
    AppendName(out, kCapacity, &used, entry->filename);
  }
  if (format->ListingSuffix != nullptr) AppendName(out, kCapacity, &used, format->ListingSuffix(entry));
  callback(user, number, out);
}

// The record at `position`, finished as extraction needs it.
int ReadRecordAt(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position, EntryInfo* entry) {
  memset(entry, 0, sizeof(*entry));
  uint32_t recordLength = 0;
  int result = format->ReadEntry(archive, position, 0, entry, &recordLength);
  if (result == kSpiOk && format->FinishEntry != nullptr) result = format->FinishEntry(archive, entry);
  return result;
}

// The file name the listing gives the record at `position`, into `out`
// (a record's filename field).
int ListedFileName(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position, char* out) {
  HLOCAL table = nullptr;
  const int result = ListArchive(format, archive, &table, nullptr, nullptr);
  if (result != kSpiOk) return result;
  const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
  if (entries == nullptr) {
    LocalFree(table);
    return kSpiLockFailed;
  }
  for (uint32_t i = 0; i < archive->entryCount; ++i) {
    if (entries[i].position == position) {
      lstrcpynA(out, entries[i].filename, sizeof(entries[i].filename));
      break;
    }
  }
  LocalUnlock(table);
  LocalFree(table);
  return kSpiOk;
}

// The format's extraction into an opened sink, and the final progress call.
int RunExtraction(const ArchiveFormat* format, ArchiveSource* archive, const EntryInfo* entry, OutputSink* sink,
                  ProgressCallback callback, SpiInt user) {
  ProgressReporter progress = {callback, user, 0, 0xFFFFFFFFu};
  archive->damagedAt = 0xFFFFFFFFu;
  int result = format->ExtractEntry(archive, sink, entry, &progress);
  const uint32_t total = progress.total != 0 ? progress.total : 1;  // never (0, 0)
  if (result == kSpiOk) result = ReportProgress(&progress, total, total);
  if (result == kSpiOk) result = FinishOutput(sink);
  return result;
}

}  // namespace

int ExtractFromArchive(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position,
                       const char* destination, uint32_t outputMode, ProgressCallback callback,
                       SpiInt user) {
  const uint32_t markedCount = archive->markedCount;
  EntryInfo entry;
  int result = ReadRecordAt(format, archive, position, &entry);
  if (result != kSpiOk) return result;
  // A cut name is made unique across the whole listing only: an entry written
  // into a folder goes under the name the listing shows.
  if (archive->nameCut && outputMode == kSpiFile && NamesFolder(destination)) {
    char listed[sizeof(entry.filename)] = "";
    result = ListedFileName(format, archive, position, listed);
    // The listing left the source at its last record: read this one again.
    archive->markedCount = markedCount;
    if (result == kSpiOk) result = ReadRecordAt(format, archive, position, &entry);
    if (result != kSpiOk) return result;
    lstrcpynA(entry.filename, listed, sizeof(entry.filename));
  }
  OutputSink* sink = nullptr;
  result = OpenOutput(format, destination, entry.filename, entry.filesize, outputMode, &sink);
  if (result == kSpiOk) result = RunExtraction(format, archive, &entry, sink, callback, user);
  CloseOutput(sink);
  return result;
}

int ExtractToOpenFile(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position, HANDLE file,
                      ProgressCallback callback, SpiInt user) {
  EntryInfo entry;
  int result = ReadRecordAt(format, archive, position, &entry);
  if (result != kSpiOk) return result;
  OutputSink* sink = nullptr;
  result = OpenOutputOnFile(format, file, &sink);
  if (result == kSpiOk) result = RunExtraction(format, archive, &entry, sink, callback, user);
  CloseOutput(sink);
  return result;
}

int EntryDataPresent(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position, uint32_t* offset,
                     uint32_t* present) {
  const uint32_t markedCount = archive->markedCount;
  EntryInfo entry;
  const int result = ReadRecordAt(format, archive, position, &entry);
  archive->markedCount = markedCount;
  if (result != kSpiOk) return result;
  *offset = archive->entryData;
  const uint32_t there = ArchiveBytesFrom(archive, archive->entryData);
  *present = there < entry.compsize ? there : entry.compsize;
  return kSpiOk;
}

int FrameGetPluginInfo(const ArchiveFormat* format, int index, char* buffer, int length) {
  if (static_cast<unsigned>(index) >= format->pluginInfoCount) return 0;
  if (length < 1) return 0;
  const char* text = format->pluginInfo[index];
  const int whole = lstrlenA(text) + 1;
  const int n = length < whole ? length : whole;
  lstrcpynA(buffer, text, n);  // hosts read a C string: a cut copy ends with a NUL too
  return n;
}

int FrameIsSupported(const ArchiveFormat* format, const char* /*name*/, SpiWord value) {
  const uint32_t headSize = format->supportHeadSize;
  if ((value >> 16) != 0) {
    // The host hands the file's first bytes, at least headSize of them.
    return format->DetectArchive(reinterpret_cast<const uint8_t*>(value), headSize, nullptr) ? 1 : 0;
  }
  const HANDLE file = reinterpret_cast<HANDLE>(value);
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) return 0;
  HLOCAL head = LocalAlloc(LPTR, headSize);
  if (head == nullptr) return 0;
  DWORD got = 0;
  const BOOL read = ReadFile(file, head, headSize, &got, nullptr);
  int answer = 0;
  if (read || !format->supportReadFailureRejects) {
    answer = format->DetectArchive(static_cast<const uint8_t*>(head), headSize, nullptr) ? 1 : 0;
  }
  LocalFree(head);
  return answer;
}

int ListArchive(const ArchiveFormat* format, ArchiveSource* archive, HLOCAL* table, EntryNameCallback callback,
                void* user) {
  // Every record must lie inside the archive: a count that no archive of this
  // size can hold is refused before its table is allocated, with the result
  // that reading the records would reach.
  if (format->recordBytes != 0 && uint64_t{archive->entryCount} * format->recordBytes >
                                      ArchiveBytesFrom(archive, archive->indexStart)) {
    if (!archive->salvage) return kSpiIoError;
    // The records that the archive can hold, at most.
    archive->entryCount = ArchiveBytesFrom(archive, archive->indexStart) / format->recordBytes;
    archive->indexDamaged = 1;
  }
  // The records, then a whole zeroed terminating record: hosts copy it as one.
  const uint64_t bytes = (static_cast<uint64_t>(archive->entryCount) + 1) * kEntryRecordSize;
  // A fixed block: hosts read the records at the handle without locking it.
  HLOCAL block = bytes <= kMaxBlockBytes ? LocalAlloc(LPTR, static_cast<SIZE_T>(bytes)) : nullptr;
  if (block == nullptr) return kSpiNoMemory;
  EntryInfo* entries = static_cast<EntryInfo*>(LocalLock(block));
  if (entries == nullptr) {
    LocalFree(block);
    return kSpiLockFailed;
  }
  int result = kSpiOk;
  // Two buffers: the whole name of a cut record, and the name handed to the callback.
  constexpr uint32_t kNameBuffer = kLongestEntryName + 1 + kKeptExtension;
  HLOCAL names = nullptr;
  if (callback != nullptr) {
    names = LocalAlloc(LPTR, 2 * kNameBuffer);
    if (names == nullptr) result = kSpiNoMemory;
  }
  char* const fullName = static_cast<char*>(names);
  archive->fullName = fullName;
  HLOCAL cut = nullptr;  // one bit per entry whose name was cut
  uint32_t position = archive->indexStart;
  uint32_t listed = 0;
  for (uint32_t record = 0; record < archive->entryCount && result == kSpiOk; ++record) {
    uint32_t recordLength = 0;
    const uint32_t i = listed;
    archive->recordDamaged = 0;
    result = ReadListedEntry(format, archive, position, record, &entries[i], &recordLength);
    if (archive->salvage && (result == kSpiIoError || archive->indexEnded)) {
      // The intact entries before the cut are the listing.
      if (result != kSpiOk) {
        archive->indexDamaged = 1;
        archive->droppedRecords += 1;  // the record cut; what might have followed it is unknown
      }
      result = kSpiOk;
      break;
    }
    position += recordLength;
    if (result == kSpiOk && archive->recordDamaged) {
      archive->droppedRecords += 1;
      archive->indexDamaged = 1;
      if (callback != nullptr) {
        ReportFullName(format, archive, &entries[i], kLeftOutEntry, fullName + kNameBuffer, callback, user);
      }
      continue;
    }
    ++listed;
    if (result == kSpiOk && archive->nameCut) {
      if (cut == nullptr) cut = LocalAlloc(LPTR, archive->entryCount / 8 + 1);
      if (cut == nullptr) {
        result = kSpiNoMemory;
      } else {
        static_cast<uint8_t*>(cut)[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
      }
    }
    if (result == kSpiOk && callback != nullptr) {
      ReportFullName(format, archive, &entries[i], i, fullName + kNameBuffer, callback, user);
    }
  }
  archive->fullName = nullptr;
  // A salvage that saves nothing fails as the hosts' listing does.
  if (result == kSpiOk && archive->salvage && archive->indexDamaged && listed == 0) result = kSpiIoError;
  if (result == kSpiOk) archive->entryCount = listed;
  memset(&entries[archive->entryCount], 0, sizeof(EntryInfo));
  if (result == kSpiOk && format->FinishEntry != nullptr && archive->markedCount != 0) {
    for (uint32_t i = 0; i < archive->entryCount && result == kSpiOk; ++i) {
      result = format->FinishEntry(archive, &entries[i]);
      ClearPrivate(&entries[i]);
    }
  }
  if (result == kSpiOk && cut != nullptr) {
    result = MakeCutNamesUnique(entries, archive->entryCount, static_cast<const uint8_t*>(cut));
  }
  if (cut != nullptr) LocalFree(cut);
  if (names != nullptr) LocalFree(names);
  LocalUnlock(block);
  if (result != kSpiOk) {
    LocalFree(block);
  } else {
    *table = block;
  }
  return result;
}

int FrameGetArchiveInfo(const ArchiveFormat* format, const char* source, SpiInt length, unsigned flags,
                        HLOCAL* table) {
  ArchiveSource archive;
  int result = OpenArchive(format, source, length, flags & kSourceModeMask, &archive);
  if (result == kSpiOk) result = ListArchive(format, &archive, table, nullptr, nullptr);
  CloseArchive(format, &archive);
  return result;
}

int FrameGetFileInfo(const ArchiveFormat* format, const char* source, SpiInt length, const char* name,
                     unsigned flags, EntryInfo* entry) {
  ArchiveSource archive;
  int result = OpenArchive(format, source, length, flags & kSourceModeMask, &archive);
  if (result == kSpiOk) result = kSpiNotFound;
  bool cutNames = false;
  uint32_t position = archive.indexStart;
  for (uint32_t i = 0; i < archive.entryCount && result == kSpiNotFound; ++i) {
    uint32_t recordLength = 0;
    const int read = ReadListedEntry(format, &archive, position, i, entry, &recordLength);
    if (read != kSpiOk) {
      result = read;
      break;
    }
    position += recordLength;
    // A cut name is listed as the whole listing makes it unique.
    if (archive.nameCut) {
      cutNames = true;
      continue;
    }
    if (!NameMatches(entry, format->ListingSuffix != nullptr ? format->ListingSuffix(entry) : "", name, flags)) {
      continue;
    }
    result = format->FinishEntry != nullptr ? format->FinishEntry(&archive, entry) : kSpiOk;
    ClearPrivate(entry);
  }
  CloseArchive(format, &archive);
  if (result == kSpiNotFound && cutNames) result = FindInListing(format, source, length, name, flags, entry);
  return result;
}

int FrameGetFile(const ArchiveFormat* format, const char* source, SpiInt position, char* destination,
                 unsigned flags, ProgressCallback callback, SpiInt user) {
  if ((flags & kSourceModeMask) != kSpiFile) return kSpiUnsupported;
  ArchiveSource archive;
  int result = OpenArchive(format, source, 0, kSpiFile, &archive);
  if (result == kSpiOk) {
    result = ExtractFromArchive(format, &archive, static_cast<uint32_t>(position), destination,
                                (flags & kOutputModeMask) >> kOutputModeShift, callback, user);
  }
  CloseArchive(format, &archive);
  return result;
}

const ArchiveFormat* RecogniseFormat(const ArchiveFormat* const* formats, uint32_t count, const char* source,
                                     SpiInt length, unsigned flags) {
  for (uint32_t i = 0; i < count; ++i) {
    ArchiveSource archive;
    const int result = OpenArchive(formats[i], source, length, flags & kSourceModeMask, &archive);
    CloseArchive(formats[i], &archive);
    if (result != kSpiNotArchive) return formats[i];
  }
  return formats[0];
}
