#include "fb2k/fb2k_reader_stream.h"

#include "core/stream_refs.h"
#include "platform/windows_api.h"

namespace {

struct Fb2kReaderStream {
  SoundStream base;  // the operation table
  int32_t refs;  // the stream lives inside one open and one Decoder
  fb2k::reader* source;
  const char* name;
  uint32_t size;
  bool lost;  // the last seek failed: the reader's position is unknown
};

Fb2kReaderStream* Self(SoundStream* stream) { return reinterpret_cast<Fb2kReaderStream*>(stream); }

void Destroy(Fb2kReaderStream* self) { HeapFree(GetProcessHeap(), 0, self); }

using Refs = StreamRefs<Fb2kReaderStream, Destroy>;

uint32_t GetSize(SoundStream* stream) { return Self(stream)->size; }

// After a failed seek nothing is read: bytes from wherever the reader stands
// would be decoded as if they came from the offset asked for.
uint32_t Read(SoundStream* stream, void* buffer, uint32_t count) {
  Fb2kReaderStream* self = Self(stream);
  if (self->lost) return 0;
  const uint32_t got = self->source->read(buffer, count);
  return got > count ? count : got;
}

void Seek(SoundStream* stream, uint32_t offset) {
  Fb2kReaderStream* self = Self(stream);
  self->lost = !self->source->seek(static_cast<int64_t>(offset));
}

const char* GetName(SoundStream* stream) { return Self(stream)->name; }

constexpr SoundStreamOps kReaderStreamOps = {Refs::AddRef, Refs::Release, GetSize, Read, Seek, GetName};

}  // namespace

SoundStream* CreateReaderStream(fb2k::reader* source, const char* name) {
  if (source == nullptr) return nullptr;
  const int64_t length = source->get_length();
  if (length <= 0 || !source->can_seek()) return nullptr;
  Fb2kReaderStream* self = static_cast<Fb2kReaderStream*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Fb2kReaderStream)));
  if (self == nullptr) return nullptr;
  self->base.ops = &kReaderStreamOps;
  self->refs = 1;
  self->source = source;
  self->name = name;
  self->lost = false;
  // The core's size is 32 bits; a longer file says so with the largest value.
  self->size = length > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  return &self->base;
}
