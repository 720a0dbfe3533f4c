// The archive reader: a file through an 8 KiB buffer, or an image in memory.
#include <cstring>

#include "spi/common/archive_frame.h"

namespace {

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

HANDLE OpenByAnsiName(const char* name, bool write) {
  return write ? CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
               : CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

HANDLE (*OpenFrameFile)(const char* name, bool write) = OpenByAnsiName;

namespace {

int OpenWith(const ArchiveFormat* format, const char* source, SpiInt length, uint32_t mode, uint32_t salvage,
             ArchiveSource* archive) {
  memset(archive, 0, offsetof(ArchiveSource, buffer));
  archive->salvage = salvage;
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

}  // namespace

int OpenArchive(const ArchiveFormat* format, const char* source, SpiInt length, uint32_t mode,
                ArchiveSource* archive) {
  return OpenWith(format, source, length, mode, 0, archive);
}

int OpenArchiveToSalvage(const ArchiveFormat* format, const char* source, SpiInt length, uint32_t mode,
                         ArchiveSource* archive) {
  return OpenWith(format, source, length, mode, 1, archive);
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

uint32_t TellArchive(const ArchiveSource* archive) {
  return archive->mode == kSpiMemory ? archive->memoryPos : archive->bufferBase + archive->bufferPos;
}

void CloseArchive(const ArchiveFormat* format, ArchiveSource* archive) {
  if (format->ReleaseArchive != nullptr) format->ReleaseArchive(archive);
  if (archive->mode == kSpiFile && archive->handle != INVALID_HANDLE_VALUE) CloseHandle(archive->handle);
  archive->handle = INVALID_HANDLE_VALUE;
}
