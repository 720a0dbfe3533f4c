// The SoundStream of the KbMedia module: a Windows file opened by name.
#pragma once

#include "core/decoder.h"

// A stream with one reference over the named file, opened for reading and
// shared for reading only; null when the file cannot be opened or memory is
// short. A file of 4 GiB or more reports the size 0xFFFFFFFF.
SoundStream* CreateFileStream(const char* fileName);
