// The archive plug-in frame: the five Susie exports, the archive reader, the
// extraction target and the listing/lookup/extraction drivers, shared by every
// archive deliverable.
//
// How a format module plugs in
// ----------------------------
// A format is one constant `ArchiveFormat` record (hooks + settings). The
// deliverable's five exports are one-liners that hand that record to
// FrameGetPluginInfo, FrameIsSupported, FrameGetArchiveInfo, FrameGetFileInfo
// and FrameGetFile. Nothing in the frame is global, so several formats can be
// linked into one program.
//
// Hooks (required unless marked optional):
//   DetectArchive  - recognise the head; with a source, also set entryCount,
//                    indexStart and the format's own fields (FormatFields<T>).
//   LoadIndex      - optional; runs at the end of OpenArchive (e.g. to load a
//                    whole index into memory). Blocks it allocates are kept in
//                    the format fields and freed by ReleaseArchive.
//   ReleaseArchive - optional; runs in CloseArchive, before the file is closed.
//   ReadEntry      - fill every field of an EntryInfo from the record at a
//                    position, private timestamp/crc included, and tell the
//                    record's length. The name goes in through StoreEntryName,
//                    which cuts what does not fit the host's fields; a name
//                    longer than kLongestEntryName is refused with kSpiIoError.
//                    It sets ArchiveSource::entryData, and when salvaging may
//                    mark the record left out or the index ended there.
//   FinishEntry    - optional; second pass over marked entries. When present,
//                    the frame leaves timestamp/crc for it and zeroes them after
//                    it; otherwise the frame zeroes them right after ReadEntry.
//                    The second pass of a listing runs only when ReadEntry
//                    raised ArchiveSource::markedCount.
//   ListingSuffix  - optional; text that the listing appends to the file name
//                    of an entry not yet finished (compared by GetFileInfo).
//   ExtractEntry   - position the source at the entry's data and run the
//                    decoder of its method into the sink. It sets
//                    progress->total, the denominator of the frame's final
//                    progress call; StartSteps/ReportStep/CopyStored do that
//                    for the 64 KiB step scheme.
//   FlushOutput    - optional; runs first in FinishOutput (e.g. to write out a
//                    staging window), only after a successful extraction.
//   recordBytes    - the fewest archive bytes one index record takes, so that
//                    a listing can refuse a count the archive cannot hold
//                    before it allocates the table; 0 when the index is not
//                    read from the archive as it stands (LoadIndex bounds it).
//
// Memory: a memory extraction's block grows as output is produced and is
// completed to exactly filesize bytes by FinishOutput, so a size that lies
// costs nothing unless a decoder ends early; a decoder whose method can end
// early or make up bytes bounds the size first (LimitMemoryOutput).
//
// Ownership: the frame allocates the OutputSink with `sinkWorkSize` extra
// bytes behind it; that area (SinkWork<T>) is the format's working buffers,
// zero-initialised, owned by the sink and freed with it. ExtractEntry must not
// keep pointers into it after it returns. Blocks that a decoder allocates it
// frees itself. The entry table and a memory extraction belong to the host once
// their handle is stored in the host's variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/byte_order.h"
#include "platform/windows_api.h"

// Result codes of GetArchiveInfo, GetFileInfo and GetFile. 3 and 7 are never returned.
enum SpiResult : int {
  kSpiOk = 0,
  kSpiUnsupported = -1,  // source mode, archive offset or output mode the plug-in does not do
  kSpiAborted = 1,       // the progress callback returned nonzero
  kSpiNotArchive = 2,    // archive not recognised, or a method that cannot be extracted
  kSpiNoMemory = 4,
  kSpiLockFailed = 5,
  kSpiIoError = 6,  // open/read/seek/write failure, or the archive data end early
  kSpiNotFound = 8,
};

// Where an export's archive comes from, and where GetFile writes: the mode
// fields of the host's flags.
enum SpiMode : uint32_t {
  kSpiFile = 0,    // a file named by a path
  kSpiMemory = 1,  // bytes in memory: the archive's image, or a block handed to the host
};

// The host's entry record: 428 bytes, no gaps, integers little-endian.
struct EntryInfo {
  char method[8];       // 0x00(8): compression method name, NUL-filled
  uint32_t position;    // 0x08(4): what the host passes to GetFile to select the entry
  uint32_t compsize;    // 0x0C(4): bytes the entry occupies in the archive
  uint32_t filesize;    // 0x10(4): bytes GetFile produces
  uint32_t timestamp;   // 0x14(4): 0 for the host; private to one call before that
  char path[200];       // 0x18(200): directory part with its last separator
  char filename[200];   // 0xE0(200): the rest of the name
  uint32_t crc;         // 0x1A8(4): 0 for the host; private to one call before that
};
static_assert(sizeof(EntryInfo) == 428, "EntryInfo is the host's 428-byte record");
static_assert(offsetof(EntryInfo, position) == 8 && offsetof(EntryInfo, compsize) == 12 &&
                  offsetof(EntryInfo, filesize) == 16 && offsetof(EntryInfo, timestamp) == 20 &&
                  offsetof(EntryInfo, path) == 24 && offsetof(EntryInfo, filename) == 224 &&
                  offsetof(EntryInfo, crc) == 424,
              "EntryInfo field offsets are fixed by the host");

constexpr uint32_t kEntryNameField = 200;  // path and filename each hold 199 bytes + NUL
// The longest entry name a format reads. The host's record holds less: a
// longer name is listed cut, and only a listing with a name callback sees it whole.
constexpr uint32_t kLongestEntryName = 4095;
constexpr uint32_t kEntryRecordSize = 428;
// The largest single block any archive call allocates: what a 32-bit host can
// still hand out in one piece. Larger requests answer 4, as the host would.
constexpr uint32_t kMaxBlockBytes = 1u << 30;

// Integer types of the exports: the classic 32-bit ones on 32-bit Windows, pointer-sized elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
typedef long SpiInt;
typedef DWORD SpiWord;
#else
typedef intptr_t SpiInt;
typedef uintptr_t SpiWord;
#endif

typedef int(WINAPI* ProgressCallback)(int number, int denominator, SpiInt user);

// GetFile's progress reporting. `total` is the denominator; the frame makes the
// final (total, total) call after a decoder succeeds.
struct ProgressReporter {
  ProgressCallback callback;  // may be null
  SpiInt user;
  uint32_t total;
  uint32_t lastStep;  // 0xFFFFFFFF until the first step call
};

// The 64 KiB step scheme: denominator (size - 1) >> 16 in unsigned 32-bit.
void StartSteps(ProgressReporter* progress, uint32_t size);
// Calls the callback when produced >> 16 differs from the last step; kSpiAborted on nonzero.
int ReportStep(ProgressReporter* progress, uint32_t produced);
// One direct call (number, denominator); kSpiAborted on nonzero, kSpiOk without a
// callback. The host never sees a denominator of 0: it is passed as 1 (and the
// final call of an extraction with total 0 is (1, 1)).
int ReportProgress(const ProgressReporter* progress, uint32_t number, uint32_t denominator);

constexpr uint32_t kArchiveBufferSize = 8192;
constexpr uint32_t kFormatFieldsSize = 64;

// The archive reader of one export call, held in the call's own frame.
struct ArchiveSource {
  uint32_t mode;  // SpiMode: a file named by a path, or an image in memory
  // File mode.
  HANDLE handle;
  uint32_t bufferBase;  // archive offset of buffer[0]
  uint32_t bufferPos;   // next byte to deliver
  uint32_t bufferFill;  // valid bytes in buffer
  // Memory mode (size also in file mode when the format asks for it).
  const uint8_t* memory;
  uint32_t size;
  uint32_t memoryPos;
  // Set by DetectArchive with a source.
  uint32_t entryCount;
  uint32_t indexStart;   // archive offset (or index offset) of the first record
  uint32_t markedCount;  // entries that ReadEntry marked for FinishEntry
  // Set by ReadEntry: the archive offset where the data of the record just read begin.
  uint32_t entryData;
  // Set by a decoder whose stream is damaged: the byte of the entry's stored
  // data where that was found; 0xFFFFFFFF (as ExtractFromArchive starts) when not known.
  uint32_t damagedAt;
  // Set by StoreEntryName for the record just read.
  uint32_t nameCut;  // the name did not fit the host's fields and is stored cut
  char* fullName;    // a listing's buffer (kLongestEntryName + 1) for the name of a cut record, or null
  // Salvage (OpenArchiveToSalvage): a listing of what is intact in a damaged
  // index, for a front end that extracts what it can. The hosts' exports
  // never salvage.
  uint32_t salvage;
  uint32_t recordDamaged;   // ReadEntry, salvaging: this record's entry cannot be extracted; leave it out
  uint32_t indexEnded;      // ReadEntry, salvaging: the index ends before this record
  uint32_t indexDamaged;    // the index disagrees with its head (set by the format or the listing)
  uint32_t droppedRecords;  // ListArchive, salvaging: records left out, the one that ended the listing included
  alignas(8) unsigned char formatFields[kFormatFieldsSize];  // the format's own fields
  uint8_t buffer[kArchiveBufferSize];
};

// The format's own fields inside an ArchiveSource (zeroed at open).
template <typename T>
T* FormatFields(ArchiveSource* source) {
  static_assert(std::is_trivial<T>::value && sizeof(T) <= kFormatFieldsSize && alignof(T) <= 8,
                "format fields must be a small plain record");
  return reinterpret_cast<T*>(source->formatFields);
}

constexpr uint32_t kChunkSize = 16384;
// Stored entries are copied in pieces of this size: one read and one write each.
constexpr uint32_t kStoredPiece = 65536;

struct ArchiveFormat;

// The target of one GetFile call; the format's working buffers follow it.
struct alignas(8) OutputSink {
  uint32_t mode;  // SpiMode: a file, or a block for the host
  HANDLE handle;  // file mode; INVALID_HANDLE_VALUE until created
  // File mode: the file created, removed again by CloseOutput unless
  // FinishOutput completed it (null then); `joined` when the frame made the path.
  const char* createdPath;
  char* joined;
  // Memory mode.
  HLOCAL* slot;   // the host's variable that receives the block
  HLOCAL block;   // fixed block (the handle is its address), owned by the sink until FinishOutput
  uint8_t* data;  // block's locked address
  uint32_t capacity;   // the entry's filesize: what the host finally receives
  uint32_t written;
  uint32_t allocated;  // the block's current size, grown as output arrives
  const ArchiveFormat* format;
  uint8_t inputBuffer[kStoredPiece];  // stored copies; decoders read kChunkSize at a time
};

// The format's working buffers behind the sink (sinkWorkSize bytes, zeroed).
template <typename T>
T* SinkWork(OutputSink* sink) {
  static_assert(std::is_trivial<T>::value && alignof(T) <= alignof(OutputSink),
                "sink work must be a plain record");
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(sink) + sizeof(OutputSink));
}

struct ArchiveFormat {
  // The optional hooks default to none.
  // Plug-in information strings, in GetPluginInfo's index order.
  const char* const* pluginInfo;
  uint32_t pluginInfoCount;
  // IsSupported: head size, and whether a failed ReadFile answers 0 (else it is ignored).
  uint32_t supportHeadSize;
  bool supportReadFailureRejects;
  // OpenArchive: head size, and the bytes that must arrive (fewer -> kSpiIoError).
  uint32_t openHeadSize;
  uint32_t openHeadMinimum;
  bool keepFileSize;  // set ArchiveSource::size from the file's length in file mode
  uint32_t sinkWorkSize;

  bool (*DetectArchive)(const uint8_t* head, uint32_t length, ArchiveSource* source);
  int (*LoadIndex)(ArchiveSource* source) = nullptr;
  void (*ReleaseArchive)(ArchiveSource* source) = nullptr;
  int (*ReadEntry)(ArchiveSource* source, uint32_t position, uint32_t entryNumber, EntryInfo* entry,
                   uint32_t* recordLength);
  int (*FinishEntry)(ArchiveSource* source, EntryInfo* entry) = nullptr;
  const char* (*ListingSuffix)(const EntryInfo* entry) = nullptr;
  int (*ExtractEntry)(ArchiveSource* source, OutputSink* sink, const EntryInfo* entry,
                      ProgressReporter* progress);
  int (*FlushOutput)(OutputSink* sink) = nullptr;
  uint32_t recordBytes;
};

// How the frame opens a file it reads (`write` false) or creates: by its
// name in the system code page (CreateFileA), unless a program whose names
// are UTF-8 sets its own (the Windows command-line tool).
extern HANDLE (*OpenFrameFile)(const char* name, bool write);
// How it removes a file it created when the extraction failed (DeleteFileA),
// set by the same programs.
extern bool (*RemoveFrameFile)(const char* name);

// Frame operations.
int OpenArchive(const ArchiveFormat* format, const char* source, SpiInt length, uint32_t mode,
                ArchiveSource* archive);
// The same, to salvage a damaged index: the format may take a head that is
// plainly its own though some of its records are bad, and ListArchive lists
// the intact entries (see ArchiveSource::salvage).
int OpenArchiveToSalvage(const ArchiveFormat* format, const char* source, SpiInt length, uint32_t mode,
                         ArchiveSource* archive);
uint32_t ReadArchive(ArchiveSource* archive, void* destination, uint32_t n);
bool SeekArchive(ArchiveSource* archive, uint32_t offset);
void CloseArchive(const ArchiveFormat* format, ArchiveSource* archive);
// The archive offset of the next byte ReadArchive delivers.
uint32_t TellArchive(const ArchiveSource* archive);
// Bytes of the archive from `offset` to its end (0 past it); 0xFFFFFFFF for a
// file whose length does not fit 32 bits.
uint32_t ArchiveBytesFrom(ArchiveSource* archive, uint32_t offset);

// *sink receives the sink whenever it was allocated, also on a later failure:
// CloseOutput it in every case. In file mode a destination that is an existing
// folder, or ends with a separator, receives the entry as DESTINATION\fileName
// (a fileName that would not stay inside the folder: kSpiIoError); any other
// destination is the output file itself.
int OpenOutput(const ArchiveFormat* format, const char* destination, const char* fileName, uint32_t size,
               uint32_t mode, OutputSink** sink);
int WriteOutput(OutputSink* sink, const void* bytes, uint32_t n);
// A memory extraction whose size is above `bound` (the most the entry's bytes
// can produce) is refused with kSpiIoError; file output is not limited.
int LimitMemoryOutput(const OutputSink* sink, uint64_t bound);
int FinishOutput(OutputSink* sink);
void CloseOutput(OutputSink* sink);

// Length of the directory part: index + 1 of the last '/', ':' or '\' outside
// a double-byte character, 0 if none. Scans `length` bytes, or up to the NUL
// when length is negative.
uint32_t SplitEntryName(const char* name, int32_t length);
// Index of the extension's dot in a file name of `length` bytes: the last '.'
// outside a double-byte character; 0 for none (a leading dot is no extension).
uint32_t FindExtension(const char* name, uint32_t length);
// SplitEntryName plus the copy into path and filename. A part that does not
// fit its field is cut at a character boundary (the path keeps its last
// separator, the file name its extension), with `reserve` bytes of the file
// name left for a listing suffix; archive->nameCut tells, and archive->fullName
// (when given) receives the whole name. False, with nothing written, for a
// name longer than kLongestEntryName.
bool StoreEntryName(ArchiveSource* archive, EntryInfo* entry, const char* name, uint32_t length,
                    uint32_t reserve = 0);
// Copies the stored bytes [produced, size) with the 64 KiB step progress.
int CopyStored(ArchiveSource* archive, OutputSink* sink, uint32_t produced, uint32_t size,
               ProgressReporter* progress);

// GetFile over an opened archive (any mode): read the entry at `position`,
// open the output, run the format's extraction and the final progress call.
int ExtractFromArchive(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position,
                       const char* destination, uint32_t outputMode, ProgressCallback callback,
                       SpiInt user);

// The archive offset where the data of the entry at `position` begin, and
// the bytes of them that the archive holds (*present, at most its stored
// size); kSpiOk or the record's failure.
int EntryDataPresent(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position, uint32_t* offset,
                     uint32_t* present);

// Receives an entry's full name during a listing: the archive's name plus any
// listing suffix, NUL-terminated, also where the host's record holds it cut.
// Salvaging, a record left out is named too, with entry = kLeftOutEntry.
typedef void (*EntryNameCallback)(void* user, uint32_t entry, const char* name);
constexpr uint32_t kLeftOutEntry = 0xFFFFFFFFu;

// The listing of an opened archive as GetArchiveInfo hands it to the host: on
// success *table is the entry table, a fixed block. Salvaging, a record that cannot
// be read ends the listing with the entries before it, and the listing
// succeeds with archive->indexDamaged set; archive->entryCount is then the
// number listed. A damaged index with no intact entry fails with kSpiIoError. Names that had to be cut are
// made unique among all listed names (letter case ignored). The callback
// (may be null) gets every entry's full name in archive order.
int ListArchive(const ArchiveFormat* format, ArchiveSource* archive, HLOCAL* table, EntryNameCallback callback,
                void* user);

// The exports, one per host entry point; a deliverable's exports call these.
int FrameGetPluginInfo(const ArchiveFormat* format, int index, char* buffer, int length);
int FrameIsSupported(const ArchiveFormat* format, const char* name, SpiWord value);
int FrameGetArchiveInfo(const ArchiveFormat* format, const char* source, SpiInt length, unsigned flags,
                        HLOCAL* table);
int FrameGetFileInfo(const ArchiveFormat* format, const char* source, SpiInt length, const char* name,
                     unsigned flags, EntryInfo* entry);
int FrameGetFile(const ArchiveFormat* format, const char* source, SpiInt position, char* destination,
                 unsigned flags, ProgressCallback callback, SpiInt user);

// Of a deliverable's formats, the first whose open does not answer "not an
// archive" (the archive comes as the export's source, length and flags);
// the first of them when none takes it, so that it answers for them all.
const ArchiveFormat* RecogniseFormat(const ArchiveFormat* const* formats, uint32_t count, const char* source,
                                     SpiInt length, unsigned flags);
template <uint32_t N>
const ArchiveFormat* RecogniseFormat(const ArchiveFormat* const (&formats)[N], const char* source, SpiInt length,
                                     unsigned flags) {
  return RecogniseFormat(formats, N, source, length, flags);
}
