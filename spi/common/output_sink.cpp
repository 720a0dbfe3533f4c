// The output sink of an extraction (a file, or a growing block for the
// host) and the progress calls that go with it.
#include "spi/common/output_sink.h"

#include <cstring>

namespace {

// A memory extraction starts with a block of at most this much and grows.
constexpr uint32_t kFirstBlockBytes = 1u << 16;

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

// Moves the memory output into a zero-filled block of `size` bytes.
int GrowBlock(OutputSink* sink, uint32_t size) {
  HLOCAL block = LocalAlloc(LPTR, size);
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

bool NamesFolder(const char* destination) {
  const int length = lstrlenA(destination);
  if (length == 0) return false;
  if (IsPathSeparator(*CharPrevA(destination, destination + length))) return true;
  const DWORD attributes = GetFileAttributesA(destination);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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
    if (NamesFolder(destination)) {
      if (fileName == nullptr || !StaysInFolder(fileName)) return kSpiIoError;
      sink->joined = JoinFolderPath(destination, fileName);
      if (sink->joined == nullptr) return kSpiNoMemory;
    }
    const char* path = sink->joined != nullptr ? sink->joined : destination;
    sink->handle = OpenFrameFile(path, true);
    if (sink->handle == INVALID_HANDLE_VALUE) return kSpiIoError;
    sink->createdPath = path;
    return kSpiOk;
  }
  if (mode != kSpiMemory) return kSpiUnsupported;
  sink->slot = reinterpret_cast<HLOCAL*>(const_cast<char*>(destination));
  *sink->slot = nullptr;
  if (size > kMaxBlockBytes) return kSpiNoMemory;
  // Only a first piece: the entry's size is a header value, and the block
  // grows as the decoder proves it with output. Fixed blocks: hosts read a
  // block at its handle without locking it and take its size from LocalSize,
  // so an empty entry is a block of 0 bytes.
  const uint32_t first = size < kFirstBlockBytes ? size : kFirstBlockBytes;
  sink->block = LocalAlloc(LPTR, first);
  if (sink->block == nullptr) return kSpiNoMemory;
  sink->data = static_cast<uint8_t*>(LocalLock(sink->block));
  if (sink->data == nullptr) return kSpiLockFailed;
  sink->capacity = size;
  sink->written = 0;
  sink->allocated = first;
  return kSpiOk;
}

int OpenOutputOnFile(const ArchiveFormat* format, HANDLE file, OutputSink** sinkOut) {
  *sinkOut = nullptr;
  HLOCAL memory = LocalAlloc(LPTR, sizeof(OutputSink) + format->sinkWorkSize);
  if (memory == nullptr) return kSpiNoMemory;
  OutputSink* sink = static_cast<OutputSink*>(memory);
  *sinkOut = sink;
  sink->mode = kSpiFile;
  sink->handle = file;
  sink->handleLent = true;
  sink->format = format;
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
  sink->createdPath = nullptr;  // the file is complete: it stays
  return kSpiOk;
}

int LimitMemoryOutput(const OutputSink* sink, uint64_t bound) {
  return sink->mode == kSpiMemory && sink->capacity > bound ? kSpiIoError : kSpiOk;
}

namespace {

bool RemoveByAnsiName(const char* name) { return DeleteFileA(name) != 0; }

}  // namespace

bool (*RemoveFrameFile)(const char* name) = RemoveByAnsiName;

void CloseOutput(OutputSink* sink) {
  if (sink == nullptr) return;
  if (sink->mode == kSpiFile) {
    if (sink->handle != INVALID_HANDLE_VALUE && !sink->handleLent) CloseHandle(sink->handle);
    // A stopped or failed extraction leaves no partial file behind.
    if (sink->createdPath != nullptr) RemoveFrameFile(sink->createdPath);
    if (sink->joined != nullptr) LocalFree(sink->joined);
  } else if (sink->mode == kSpiMemory) {
    if (sink->data != nullptr) LocalUnlock(sink->block);
    if (sink->block != nullptr) LocalFree(sink->block);
  }
  LocalFree(sink);
}
