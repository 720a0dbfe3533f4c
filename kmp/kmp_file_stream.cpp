#include "kmp/kmp_file_stream.h"

#include "core/stream_refs.h"
#include "platform/windows_api.h"

namespace {

// One heap block: these fields, then the name with its NUL.
struct KmpFileStream {
  SoundStream base;  // the operation table
  int32_t refs;
  HANDLE file;
  uint32_t size;
  bool lost;  // the last seek failed: the file position is unknown
};

KmpFileStream* Self(SoundStream* stream) { return reinterpret_cast<KmpFileStream*>(stream); }

char* NameOf(KmpFileStream* stream) { return reinterpret_cast<char*>(stream + 1); }

void Destroy(KmpFileStream* self) {
  CloseHandle(self->file);
  HeapFree(GetProcessHeap(), 0, self);
}

using Refs = StreamRefs<KmpFileStream, Destroy>;

uint32_t GetSize(SoundStream* stream) { return Self(stream)->size; }

// After a failed seek nothing is read: bytes from wherever the file stands
// would be decoded as if they came from the offset asked for.
uint32_t Read(SoundStream* stream, void* buffer, uint32_t count) {
  KmpFileStream* self = Self(stream);
  DWORD done = 0;
  if (self->lost || !ReadFile(self->file, buffer, count, &done, nullptr)) return 0;
  return done;
}

void Seek(SoundStream* stream, uint32_t offset) {
  // With a high part the low part counts as unsigned, so offsets of 2 GiB and
  // more are not taken as negative.
  LONG high = 0;
  KmpFileStream* self = Self(stream);
  self->lost = SetFilePointer(self->file, static_cast<LONG>(offset), &high, FILE_BEGIN) != offset || high != 0;
}

const char* GetName(SoundStream* stream) { return NameOf(Self(stream)); }

constexpr SoundStreamOps kKmpFileStreamOps = {Refs::AddRef, Refs::Release, GetSize, Read, Seek, GetName};

}  // namespace

SoundStream* CreateFileStream(const char* fileName) {
  const size_t length = static_cast<size_t>(lstrlenA(fileName));
  KmpFileStream* self =
      static_cast<KmpFileStream*>(HeapAlloc(GetProcessHeap(), 0, sizeof(KmpFileStream) + length + 1));
  if (self == nullptr) return nullptr;
  char* name = NameOf(self);
  for (size_t i = 0; i <= length; ++i) name[i] = fileName[i];
  self->base.ops = &kKmpFileStreamOps;
  self->refs = 1;
  self->lost = false;
  // Shared for reading only: a file that something is writing is not played.
  self->file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (self->file == INVALID_HANDLE_VALUE) {
    HeapFree(GetProcessHeap(), 0, self);
    return nullptr;
  }
  // A failed size query leaves the high part as it was; no file's size has
  // all its high bits set. Without a size the sound cannot be opened.
  DWORD high = 0xFFFFFFFFu;
  const DWORD low = GetFileSize(self->file, &high);
  if (low == INVALID_FILE_SIZE && high == 0xFFFFFFFFu) {
    CloseHandle(self->file);
    HeapFree(GetProcessHeap(), 0, self);
    return nullptr;
  }
  self->size = high != 0 ? 0xFFFFFFFFu : low;
  return &self->base;
}
