// The SoundStream of the foobar2000 component: the host's file reader.
#pragma once

#include "core/decoder.h"
#include "fb2k/sdk/fb2k_abi.h"

// A stream with one reference over `source`, or null when there is no reader,
// its length is not positive, it cannot seek, or memory is short. No
// reference is taken on the reader: the host keeps it valid while the input
// decodes. `name` is not copied; the core reads it only while it opens.
SoundStream* CreateReaderStream(fb2k::reader* source, const char* name);
