// The byte source a sound is read from: a front end wraps the host's file in
// one, and the core reads it only through these operations.
#pragma once

#include <cstdint>

// The byte source: a reference-counted stream with six operations, in slot order.
struct SoundStream;

struct SoundStreamOps {
  SoundStream* (*AddRef)(SoundStream* self);  // returns the same stream
  void (*Release)(SoundStream* self);         // the last reference destroys the stream
  uint32_t (*GetSize)(SoundStream* self);     // 0xFFFFFFFF when the size does not fit 32 bits
  uint32_t (*Read)(SoundStream* self, void* buffer, uint32_t count);  // 0 on failure or at the end
  void (*Seek)(SoundStream* self, uint32_t offset);                   // absolute
  const char* (*GetName)(SoundStream* self);  // name or path in the ANSI code page, or null
};

struct SoundStream {
  const SoundStreamOps* ops;
};
