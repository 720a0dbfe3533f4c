// The decoder's byte source over the host's file reader (svc_fileReader).
#pragma once

#include "core/decoder.h"
#include "wasabi/sdk/dispatchable.h"

// A stream with one reference over `reader`, which it does not hold a
// reference to, named by `name` (the host's string, which must outlive the
// open of the decoder). Null when the reader is null or reports no length.
SoundStream* CreateWasabiReaderStream(Dispatchable* reader, const char* name);
