// The archive plug-in frame: reader, sink, and the drivers behind the exports.
#include "spi/common/archive_frame.h"

#include <cstring>

namespace {

constexpr unsigned kSourceModeMask = 7;
constexpr unsigned kOutputModeMask = 0x700;
constexpr unsigned kOutputModeShift = 8;
constexpr unsigned kIgnoreCaseFlag = 0x80;
constexpr uint32_t kFullNameSize = 400;
// A memory extraction starts with a block of at most this much and grows.
constexpr uint32_t kFirstBlockBytes = 1u << 16;

bool IsSeparator(char c) { return c == '/' || c == ':' || c == '\\'; }

// Separators of the host's file names, which may end a folder destination.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kPathSeparator = '/';
bool IsPathSeparator(char c) { return c == '/'; }
#endif

// Names that Windows opens as devices wherever they stand (before any extension).
constexpr const char* kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr const char* kNumberedDevices[] = {"COM", "LPT"};

// Zeroes the private fields before a record reaches the host.
void ClearPrivate(EntryInfo* entry) {
  entry->timestamp = 0;
  entry->crc = 0;
}

// Reads the head into a zero-filled local buffer and asks the format.
int DetectWithHead(const ArchiveFormat* format, ArchiveSource* archive) {
  HLOCAL head = LocalAlloc(LPTR, format->openHeadSize);
  if (head == nullptr) return kSpiNoMemory;
  uint8_t* bytes = static_cast<uint8_t*>(head);
  const uint32_t got = ReadArchive(archive, bytes, format->openHeadSize);
  int result = kSpiOk;
  // Recognised first, on the zero-filled head as IsSupported sees it: a file
  // too short for any archive is none, and only an archive cut short is damaged.
  if (!format->DetectArchive(bytes, format->openHeadSize, archive)) {
    result = kSpiNotArchive;
  } else if (got < format->openHeadMinimum) {
    result = kSpiIoError;
  }
  LocalFree(head);
  return result;
}

// Reads one record and, for formats without a second pass, clears its private fields.
int ReadListedEntry(const ArchiveFormat* format, ArchiveSource* archive, uint32_t position, uint32_t number,
                    EntryInfo* entry, uint32_t* recordLength) {
  archive->nameCut = 0;
  const int result = format->ReadEntry(archive, position, number, entry, recordLength);
  if (result == kSpiOk && format->FinishEntry == nullptr) ClearPrivate(entry);
  return result;
}

// Appends text to out (of `capacity` bytes) from *used on, cutting what does not fit.
void AppendName(char* out, uint32_t capacity, uint32_t* used, const char* text) {
  while (*text != '\0' && *used + 1 < capacity) out[(*used)++] = *text++;
  out[*used] = '\0';
}

// A folder destination: an existing folder, or a name that ends with a separator.
bool NamesFolder(const char* destination) {
  const int length = lstrlenA(destination);
  if (length == 0) return false;
  if (IsPathSeparator(*CharPrevA(destination, destination + length))) return true;
  const DWORD attributes = GetFileAttributesA(destination);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SameLetters(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool IsDeviceName(const char* name) {
  size_t base = 0;
  while (name[base] != '\0' && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  for (const char* device : kDeviceNames) {
    if (base == strlen(device) && SameLetters(name, device, base)) return true;
  }
  for (const char* device : kNumberedDevices) {
    if (base == 4 && SameLetters(name, device, 3) && name[3] >= '0' && name[3] <= '9') return true;
  }
  return false;
}

// Whether an entry's file name, written inside a folder, names one file of
// that folder: not empty or only dots and spaces (".", ".." and what Windows
// trims to them), no separator outside a double-byte character (and no '/'
// or ':' at all: neither is ever a trail byte), and no device.
bool StaysInFolder(const char* name) {
  bool plain = false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '/' || *c == ':') return false;
    if (*c != '.' && *c != ' ') plain = true;
  }
  return plain && SplitEntryName(name, -1) == 0 && !IsDeviceName(name);
}

// DESTINATION, a separator unless it ends with one, then the file name; in a
// local block that the caller frees, or null.
char* JoinFolderPath(const char* folder, const char* name) {
  const size_t folderLength = strlen(folder);
  const size_t nameLength = strlen(name);
  char* path = static_cast<char*>(LocalAlloc(LPTR, folderLength + nameLength + 2));
  if (path == nullptr) return nullptr;
  memcpy(path, folder, folderLength);
  size_t at = folderLength;
  if (!IsPathSeparator(*CharPrevA(folder, folder + folderLength))) path[at++] = kPathSeparator;
  memcpy(path + at, name, nameLength + 1);
  return path;
}

// Whether path + filename (+ suffix) is the name asked for, as GetFileInfo compares.
bool NameMatches(const EntryInfo* entry, const char* suffix, const char* name, unsigned flags) {
  char fullName[kFullNameSize];
  uint32_t used = 0;
  fullName[0] = '\0';
  AppendName(fullName, kFullNameSize, &used, entry->path);
  AppendName(fullName, kFullNameSize, &used, entry->filename);
  AppendName(fullName, kFullNameSize, &used, suffix);
  return ((flags & kIgnoreCaseFlag) ? lstrcmpiA(fullName, name) : lstrcmpA(fullName, name)) == 0;
}

// ---- Names longer than the host's fields

// An extension longer than this is no extension worth keeping in a cut name.
constexpr uint32_t kKeptExtension = 16;
constexpr uint32_t kNameLimit = kEntryNameField - 1;

// The longest start of s (of `length` bytes) of at most `limit` bytes that
// ends between characters.
uint32_t CharBoundary(const char* s, uint32_t length, uint32_t limit) {
  uint32_t i = 0;
  while (i < length) {
    const uint32_t step = IsDBCSLeadByte(static_cast<BYTE>(s[i])) && i + 1 < length ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

// Writes name cut to at most `limit` bytes into out, keeping its extension:
// the stem loses its end, at a character boundary. `marker` (may be empty)
// goes between the stem and the extension.
void CutFileName(char* out, const char* name, uint32_t length, uint32_t limit, const char* marker) {
  uint32_t dot = FindExtension(name, length);
  if (dot == 0 || length - dot > kKeptExtension) dot = length;
  const uint32_t extension = length - dot;
  const uint32_t markerLength = static_cast<uint32_t>(strlen(marker));
  const uint32_t keep = CharBoundary(name, dot, limit - extension - markerLength);
  memcpy(out, name, keep);
  memcpy(out + keep, marker, markerLength);
  memcpy(out + keep + markerLength, name + dot, extension);
  out[keep + markerLength + extension] = '\0';
}

// Listed names compare with ASCII letter case folded, as a case-blind lookup
// or a Windows folder would; a double-byte character is compared as it is.
uint32_t HashFolded(const char* s, uint32_t hash) {
  for (uint32_t i = 0; s[i] != '\0'; ++i) {
    BYTE c = static_cast<BYTE>(s[i]);
    if (IsDBCSLeadByte(c) && s[i + 1] != '\0') {
      hash = (hash ^ c) * 16777619u;
      c = static_cast<BYTE>(s[++i]);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<BYTE>(c + ('a' - 'A'));
    }
    hash = (hash ^ c) * 16777619u;
  }
  return hash;
}

bool SameFolded(const char* a, const char* b) {
  for (uint32_t i = 0;; ++i) {
    BYTE x = static_cast<BYTE>(a[i]);
    BYTE y = static_cast<BYTE>(b[i]);
    if (IsDBCSLeadByte(x) && a[i + 1] != '\0') {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<BYTE>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<BYTE>(y + ('a' - 'A'));
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

bool SameListedName(const EntryInfo* a, const EntryInfo* b) {
  return SameFolded(a->path, b->path) && SameFolded(a->filename, b->filename);
}

// The listed names taken so far, open-addressed by their folded hash.
struct NameIndex {
  const EntryInfo* entries;
  uint32_t* slots;  // entry number + 1; 0 = free
  uint32_t mask;
};

uint32_t* FindSlot(const NameIndex* index, const EntryInfo* name) {
  uint32_t slot = HashFolded(name->filename, HashFolded(name->path, 2166136261u)) & index->mask;
  while (index->slots[slot] != 0 && !SameListedName(&index->entries[index->slots[slot] - 1], name)) {
    slot = (slot + 1) & index->mask;
  }
  return &index->slots[slot];
}

bool IsCut(const uint8_t* cut, uint32_t i) { return (cut[i >> 3] >> (i & 7)) & 1u; }

// A cut name that equals another listed name gets a marker "~N" before its
// extension, N counting up over the archive from 2 until the name is unique.
// Uncut names stay as they are, and the first of equal cut names keeps its own.
int MakeCutNamesUnique(EntryInfo* entries, uint32_t count, const uint8_t* cut) {
  uint32_t slots = 16;
  while (slots < 2u * count) slots *= 2;
  HLOCAL block = LocalAlloc(LPTR, static_cast<SIZE_T>(slots) * sizeof(uint32_t));
  if (block == nullptr) return kSpiNoMemory;
  NameIndex index = {entries, static_cast<uint32_t*>(block), slots - 1};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t* slot = FindSlot(&index, &entries[i]);
    if (!IsCut(cut, i) && *slot == 0) *slot = i + 1;
  }
  uint32_t marker = 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsCut(cut, i)) continue;
    uint32_t* slot = FindSlot(&index, &entries[i]);
    if (*slot != 0) {
      char cutName[kEntryNameField];
      memcpy(cutName, entries[i].filename, sizeof(cutName));
      const uint32_t length = static_cast<uint32_t>(strlen(cutName));
      do {
        char text[16];
        wsprintfA(text, "~%u", marker++);
        CutFileName(entries[i].filename, cutName, length, kNameLimit, text);
        slot = FindSlot(&index, &entries[i]);
      } while (*slot != 0);
    }
    *slot = i + 1;
  }
  LocalFree(block);
  return kSpiOk;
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

// Moves the memory output into a zero-filled block of `size` bytes.
int GrowBlock(OutputSink* sink, uint32_t size) {
  HLOCAL block = LocalAlloc(LHND, size);
  if (block == nullptr) return kSpiNoMemory;
  uint8_t* data = static_cast<uint8_t*>(LocalLock(block));
  if (data == nullptr) {
    LocalFree(block);
    return kSpiLockFailed;
  }
  if (sink->written > 0) memcpy(data, sink->data, sink->written);
  LocalUnlock(sink->block);
  LocalFree(sink->block);
  sink->block = block;
  sink->data = data;
  sink->allocated = size;
  return kSpiOk;
}

}  // namespace

void StartSteps(ProgressReporter* progress, uint32_t size) {
  progress->total = (size - 1u) >> 16;
  progress->lastStep = 0xFFFFFFFFu;
}

int ReportStep(ProgressReporter* progress, uint32_t produced) {
  if (progress->callback == nullptr) return kSpiOk;
  const uint32_t step = produced >> 16;
  if (step == progress->lastStep) return kSpiOk;
  progress->lastStep = step;
  return ReportProgress(progress, step, progress->total);
}

int ReportProgress(const ProgressReporter* progress, uint32_t number, uint32_t denominator) {
  if (progress->callback == nullptr) return kSpiOk;
  // Hosts divide by it: an entry of one 64 KiB step (or an empty image or
  // voice) counts as one step.
  if (denominator == 0) denominator = 1;
  const int stop = progress->callback(static_cast<int>(number), static_cast<int>(denominator), progress->user);
  return stop != 0 ? kSpiAborted : kSpiOk;
}

namespace {

HANDLE OpenByAnsiName(const char* name, bool write) {
  return write ? CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
               : CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

HANDLE (*OpenFrameFile)(const char* name, bool write) = OpenByAnsiName;

int OpenArchive(const ArchiveFormat* format, const char* source, SpiInt length, uint32_t mode,
                ArchiveSource* archive) {
  memset(archive, 0, offsetof(ArchiveSource, buffer));
  archive->handle = INVALID_HANDLE_VALUE;
  archive->mode = mode;
  if (mode == kSpiFile) {
    archive->handle = OpenFrameFile(source, false);
    if (archive->handle == INVALID_HANDLE_VALUE) return kSpiIoError;
    // Checked after the open, so that a missing file answers 6 first.
    if (length != 0) return kSpiUnsupported;
    if (format->keepFileSize) archive->size = GetFileSize(archive->handle, nullptr);
  } else if (mode == kSpiMemory) {
    archive->memory = reinterpret_cast<const uint8_t*>(source);
    archive->size = static_cast<uint32_t>(length);
  } else {
    return kSpiUnsupported;
  }
  int result = DetectWithHead(format, archive);
  if (result == kSpiOk && format->LoadIndex != nullptr) result = format->LoadIndex(archive);
  return result;
}

uint32_t ReadArchive(ArchiveSource* archive, void* destination, uint32_t n) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (archive->mode == kSpiMemory) {
    const uint32_t available = archive->size - archive->memoryPos;
    const uint32_t k = n < available ? n : available;
    if (k > 0) memcpy(out, archive->memory + archive->memoryPos, k);
    archive->memoryPos += k;
    return k;
  }
  if (archive->mode != kSpiFile) return 0;
  uint32_t sum = 0;
  while (sum < n) {
    if (archive->bufferPos == archive->bufferFill && n - sum >= kArchiveBufferSize) {
      // A large read skips the buffer: one system call and no copy.
      archive->bufferBase += archive->bufferFill;
      archive->bufferPos = archive->bufferFill = 0;
      DWORD got = 0;
      if (!ReadFile(archive->handle, out + sum, n - sum, &got, nullptr)) return 0;
      if (got == 0) return sum;
      archive->bufferBase += got;
      sum += got;
      continue;
    }
    if (archive->bufferPos == archive->bufferFill) {
      archive->bufferBase += archive->bufferFill;
      archive->bufferPos = archive->bufferFill = 0;
      DWORD got = 0;
      if (!ReadFile(archive->handle, archive->buffer, kArchiveBufferSize, &got, nullptr)) return 0;
      archive->bufferFill = got;
      if (got == 0) return sum;
    }
    uint32_t k = archive->bufferFill - archive->bufferPos;
    if (k > n - sum) k = n - sum;
    memcpy(out + sum, archive->buffer + archive->bufferPos, k);
    archive->bufferPos += k;
    sum += k;
  }
  return sum;
}

bool SeekArchive(ArchiveSource* archive, uint32_t offset) {
  if (archive->mode == kSpiMemory) {
    if (offset >= archive->size) return false;
    archive->memoryPos = offset;
    return true;
  }
  if (archive->mode != kSpiFile) return false;
  // Inside the buffered window: no system call, which keeps an index walk cheap.
  if (offset >= archive->bufferBase &&
      static_cast<uint64_t>(offset) <= static_cast<uint64_t>(archive->bufferBase) + archive->bufferFill) {
    archive->bufferPos = offset - archive->bufferBase;
    return true;
  }
  archive->bufferPos = archive->bufferFill = 0;
  LONG high = 0;
  archive->bufferBase = SetFilePointer(archive->handle, static_cast<LONG>(offset), &high, FILE_BEGIN);
  return archive->bufferBase == offset && high == 0;
}

uint32_t ArchiveBytesFrom(ArchiveSource* archive, uint32_t offset) {
  uint32_t length = archive->size;
  if (archive->mode == kSpiFile) {
    DWORD high = 0;
    length = GetFileSize(archive->handle, &high);
    if (high != 0) return 0xFFFFFFFFu;
  }
  return offset < length ? length - offset : 0;
}

void CloseArchive(const ArchiveFormat* format, ArchiveSource* archive) {
  if (format->ReleaseArchive != nullptr) format->ReleaseArchive(archive);
  if (archive->mode == kSpiFile && archive->handle != INVALID_HANDLE_VALUE) CloseHandle(archive->handle);
  archive->handle = INVALID_HANDLE_VALUE;
}

int OpenOutput(const ArchiveFormat* format, const char* destination, const char* fileName, uint32_t size,
               uint32_t mode, OutputSink** sinkOut) {
  *sinkOut = nullptr;
  HLOCAL memory = LocalAlloc(LPTR, sizeof(OutputSink) + format->sinkWorkSize);
  if (memory == nullptr) return kSpiNoMemory;
  OutputSink* sink = static_cast<OutputSink*>(memory);
  *sinkOut = sink;
  sink->mode = mode;
  sink->handle = INVALID_HANDLE_VALUE;
  sink->format = format;
  if (mode == kSpiFile) {
    // Hosts name the folder to extract into; others the output file itself.
    char* joined = nullptr;
    if (NamesFolder(destination)) {
      if (fileName == nullptr || !StaysInFolder(fileName)) return kSpiIoError;
      joined = JoinFolderPath(destination, fileName);
      if (joined == nullptr) return kSpiNoMemory;
    }
    sink->handle = OpenFrameFile(joined != nullptr ? joined : destination, true);
    if (joined != nullptr) LocalFree(joined);
    return sink->handle == INVALID_HANDLE_VALUE ? kSpiIoError : kSpiOk;
  }
  if (mode != kSpiMemory) return kSpiUnsupported;
  sink->slot = reinterpret_cast<HLOCAL*>(const_cast<char*>(destination));
  *sink->slot = nullptr;
  if (size > kMaxBlockBytes) return kSpiNoMemory;
  // Only a first piece: the entry's size is a header value, and the block
  // grows as the decoder proves it with output.
  const uint32_t first = size == 0 ? 1 : size < kFirstBlockBytes ? size : kFirstBlockBytes;
  sink->block = LocalAlloc(LHND, first);
  if (sink->block == nullptr) return kSpiNoMemory;
  sink->data = static_cast<uint8_t*>(LocalLock(sink->block));
  if (sink->data == nullptr) return kSpiLockFailed;
  sink->capacity = size;
  sink->written = 0;
  sink->allocated = first;
  return kSpiOk;
}

int WriteOutput(OutputSink* sink, const void* bytes, uint32_t n) {
  if (sink->mode == kSpiFile) {
    DWORD done = 0;
    return WriteFile(sink->handle, bytes, n, &done, nullptr) ? kSpiOk : kSpiIoError;
  }
  if (sink->mode != kSpiMemory) return kSpiUnsupported;
  // Bytes beyond the entry's size are dropped: the block is exactly filesize bytes.
  const uint32_t room = sink->capacity - sink->written;
  const uint32_t k = n < room ? n : room;
  if (sink->written + k > sink->allocated) {
    // Doubling keeps the copies linear in the output; never past the capacity.
    const uint64_t doubled = uint64_t{sink->allocated} * 2;
    const uint32_t needed = sink->written + k;
    const uint32_t grown = doubled < needed ? needed : doubled > sink->capacity ? sink->capacity
                                                                                : static_cast<uint32_t>(doubled);
    const int result = GrowBlock(sink, grown);
    if (result != kSpiOk) return result;
  }
  if (k > 0) memcpy(sink->data + sink->written, bytes, k);
  sink->written += k;
  return kSpiOk;
}

int FinishOutput(OutputSink* sink) {
  if (sink->format->FlushOutput != nullptr) {
    const int result = sink->format->FlushOutput(sink);
    if (result != kSpiOk) return result;
  }
  if (sink->mode == kSpiMemory) {
    // A decoder that ended early leaves the rest of the block zero.
    if (sink->allocated < sink->capacity) {
      const int result = GrowBlock(sink, sink->capacity);
      if (result != kSpiOk) return result;
    }
    LocalUnlock(sink->block);
    *sink->slot = sink->block;
    sink->block = nullptr;
    sink->data = nullptr;
  }
  return kSpiOk;
}

int LimitMemoryOutput(const OutputSink* sink, uint64_t bound) {
  return sink->mode == kSpiMemory && sink->capacity > bound ? kSpiIoError : kSpiOk;
}

void CloseOutput(OutputSink* sink) {
  if (sink == nullptr) return;
  if (sink->mode == kSpiFile) {
    if (sink->handle != INVALID_HANDLE_VALUE) CloseHandle(sink->handle);
  } else if (sink->mode == kSpiMemory) {
    if (sink->data != nullptr) LocalUnlock(sink->block);
    if (sink->block != nullptr) LocalFree(sink->block);
  }
  LocalFree(sink);
}

uint32_t SplitEntryName(const char* name, int32_t length) {
  uint32_t directory = 0;
  for (int32_t i = 0; length < 0 ? name[i] != '\0' : i < length; ++i) {
    const BYTE c = static_cast<BYTE>(name[i]);
    if (IsDBCSLeadByte(c)) {
      // The trail byte may be 0x5C; it never separates. A lead byte at the very end stands alone.
      if (length < 0 ? name[i + 1] != '\0' : i + 1 < length) ++i;
    } else if (IsSeparator(static_cast<char>(c))) {
      directory = static_cast<uint32_t>(i) + 1;
    }
  }
  return directory;
}

uint32_t FindExtension(const char* name, uint32_t length) {
  uint32_t dot = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(name[i]))) {
      if (i + 1 < length) ++i;
    } else if (name[i] == '.') {
      dot = i;
    }
  }
  return dot;
}

bool StoreEntryName(ArchiveSource* archive, EntryInfo* entry, const char* name, uint32_t length,
                    uint32_t reserve) {
  if (length > kLongestEntryName) return false;
  const uint32_t directory = SplitEntryName(name, static_cast<int32_t>(length));
  const uint32_t rest = length - directory;
  archive->nameCut = 0;
  if (directory <= kNameLimit) {
    memcpy(entry->path, name, directory);
    entry->path[directory] = '\0';
  } else {
    // Still a folder: the cut keeps the last separator.
    const uint32_t keep = CharBoundary(name, directory - 1, kNameLimit - 1);
    memcpy(entry->path, name, keep);
    entry->path[keep] = name[directory - 1];
    entry->path[keep + 1] = '\0';
    archive->nameCut = 1;
  }
  if (rest + reserve <= kNameLimit) {
    memcpy(entry->filename, name + directory, rest);
    entry->filename[rest] = '\0';
  } else {
    CutFileName(entry->filename, name + directory, rest, kNameLimit - reserve, "");
    archive->nameCut = 1;
  }
  if (archive->nameCut && archive->fullName != nullptr) {
    memcpy(archive->fullName, name, length);
    archive->fullName[length] = '\0';
  }
  return true;
}

namespace {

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
  if (result == kSpiOk) {
    ProgressReporter progress = {callback, user, 0, 0xFFFFFFFFu};
    result = format->ExtractEntry(archive, sink, &entry, &progress);
    const uint32_t total = progress.total != 0 ? progress.total : 1;  // never (0, 0)
    if (result == kSpiOk) result = ReportProgress(&progress, total, total);
    if (result == kSpiOk) result = FinishOutput(sink);
  }
  CloseOutput(sink);
  return result;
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
    return kSpiIoError;
  }
  // The records, then a whole zeroed terminating record: hosts copy it as one.
  const uint64_t bytes = (static_cast<uint64_t>(archive->entryCount) + 1) * kEntryRecordSize;
  HLOCAL block = bytes <= kMaxBlockBytes ? LocalAlloc(LHND, static_cast<SIZE_T>(bytes)) : nullptr;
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
  for (uint32_t i = 0; i < archive->entryCount && result == kSpiOk; ++i) {
    uint32_t recordLength = 0;
    result = ReadListedEntry(format, archive, position, i, &entries[i], &recordLength);
    position += recordLength;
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
  // A whole zeroed terminating record: hosts copy it as one.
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
