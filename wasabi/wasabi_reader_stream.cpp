#include "wasabi/wasabi_reader_stream.h"

#include "core/stream_refs.h"
#include "platform/windows_api.h"
#include "wasabi/sdk/messages.h"

namespace {

struct WasabiReaderStream {
  SoundStream base;      // the operation table
  int32_t refs;
  Dispatchable* reader;  // the host's; no reference taken
  uint32_t size;         // the reader's length when the stream was made
  const char* name;      // points into the host's file name
  bool lost;             // the last seek failed: the reader's position is unknown
};

WasabiReaderStream* Self(SoundStream* stream) { return reinterpret_cast<WasabiReaderStream*>(stream); }

void Destroy(WasabiReaderStream* self) { HeapFree(GetProcessHeap(), 0, self); }

using Refs = StreamRefs<WasabiReaderStream, Destroy>;

uint32_t GetSize(SoundStream* stream) { return Self(stream)->size; }

// After a failed seek nothing is read: bytes from wherever the reader stands
// would be decoded as if they came from the offset asked for.
uint32_t Read(SoundStream* stream, void* buffer, uint32_t count) {
  if (Self(stream)->lost) return 0;
  // The reader counts in ints; a larger request is cut to what an int holds.
  const int ask = count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count);
  const int got = DispatchCall(Self(stream)->reader, kReaderRead, 0, static_cast<char*>(buffer), ask);
  if (got <= 0) return 0;
  return got > ask ? static_cast<uint32_t>(ask) : static_cast<uint32_t>(got);
}

// The reader answers 0, or a negative value when it cannot seek there.
void Seek(SoundStream* stream, uint32_t offset) {
  WasabiReaderStream* self = Self(stream);
  self->lost = DispatchCall(self->reader, kReaderSeek, 0, static_cast<int>(offset)) < 0;
}

const char* GetName(SoundStream* stream) { return Self(stream)->name; }

constexpr SoundStreamOps kWasabiReaderStreamOps = {Refs::AddRef, Refs::Release, GetSize, Read, Seek, GetName};

}  // namespace

SoundStream* CreateWasabiReaderStream(Dispatchable* reader, const char* name) {
  if (reader == nullptr) return nullptr;
  const int length = DispatchCall(reader, kReaderGetLength, -1);
  if (length <= 0) return nullptr;
  WasabiReaderStream* self =
      static_cast<WasabiReaderStream*>(HeapAlloc(GetProcessHeap(), 0, sizeof(WasabiReaderStream)));
  if (self == nullptr) return nullptr;
  self->base.ops = &kWasabiReaderStreamOps;
  self->refs = 1;
  self->reader = reader;
  self->size = static_cast<uint32_t>(length);
  self->name = name;
  self->lost = false;
  return &self->base;
}
