// The five Susie exports of an archive deliverable, each handing the
// deliverable's format record to the frame. Use once, in one source file of
// the deliverable: QV_SPI_EXPORTS(kSomeFormat)
#pragma once

#include "spi/common/archive_frame.h"

// Expands to complete function definitions that keep no state: each passes its arguments on
// unchanged, with the address of the format record in front, and returns the frame's result as its
// own. With kKoepacFormat, for instance, GetFile becomes a call of FrameGetFile(&(kKoepacFormat),
// source, ...). The argument must therefore be an object whose address can be taken, declared
// before the macro is used. A second expansion in the same binary would define the same functions
// again. Lines are spliced before comments are removed, so a double-slash comment inside the body
// would swallow everything after it.
#define QV_SPI_EXPORTS(format)                                                                         \
  QV_EXPORT int WINAPI GetPluginInfo(int index, LPSTR buffer, int length) {                           \
    return FrameGetPluginInfo(&(format), index, buffer, length);                                       \
  }                                                                                                    \
  QV_EXPORT int WINAPI IsSupported(LPSTR name, SpiWord value) {                                        \
    return FrameIsSupported(&(format), name, value);                                                   \
  }                                                                                                    \
  QV_EXPORT int WINAPI GetArchiveInfo(LPSTR source, SpiInt length, unsigned flags, HLOCAL* table) {    \
    return FrameGetArchiveInfo(&(format), source, length, flags, table);                               \
  }                                                                                                    \
  QV_EXPORT int WINAPI GetFileInfo(LPSTR source, SpiInt length, LPSTR name, unsigned flags,            \
                                   EntryInfo* entry) {                                                 \
    return FrameGetFileInfo(&(format), source, length, name, flags, entry);                            \
  }                                                                                                    \
  QV_EXPORT int WINAPI GetFile(LPSTR source, SpiInt position, LPSTR destination, unsigned flags,       \
                               ProgressCallback callback, SpiInt user) {                               \
    return FrameGetFile(&(format), source, position, destination, flags, callback, user);              \
  }
