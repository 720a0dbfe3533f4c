// The reference counting of a SoundStream adapter, written once for all of
// them. An adapter is a record that starts with its SoundStream and holds an
// integer `refs`, 1 when it is made. StreamRefs<Adapter, Destroy> gives the
// AddRef and Release slots of its operation table; Release calls Destroy when
// the last reference goes. The default destroys nothing: for an adapter that
// its maker owns (on the stack, in a test), where the count only records what
// the core did. The counter is plain: calls on one sound never overlap.
#pragma once

#include "core/sound_stream.h"

template <typename Adapter>
void KeepStream(Adapter* /*stream*/) {}

template <typename Adapter, void (*Destroy)(Adapter*) = KeepStream<Adapter>>
struct StreamRefs {
  static SoundStream* AddRef(SoundStream* stream) {
    ++reinterpret_cast<Adapter*>(stream)->refs;
    return stream;
  }
  static void Release(SoundStream* stream) {
    Adapter* self = reinterpret_cast<Adapter*>(stream);
    if (--self->refs == 0) Destroy(self);
  }
};
