// The five Susie exports of an archive deliverable, each handing the
// deliverable's format record to the frame. Use once, in one source file of
// the deliverable: QV_SPI_EXPORTS(kSomeFormat)
#pragma once

#include "spi/common/archive_frame.h"

// Generates the exported entry points of a plug-in as thin wrappers that add a format record to
// the host's arguments and return the frame's result unchanged. This macro takes the record itself
// and passes its address, so it needs an object that outlives the calls, such as a namespace-scope
// constant. The variant below takes an array of record pointers: its plug-in strings come from
// element 0, and its support test stops at the first record that accepts. Its other three exports
// run RecogniseFormat anew on every call, with length 0 in GetFile, whose second argument is an
// entry position.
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

// The exports of a deliverable of several formats (an array of format record
// pointers): each export drives the first format that recognises the archive.
#define QV_SPI_EXPORTS_OF(formats)                                                                     \
  QV_EXPORT int WINAPI GetPluginInfo(int index, LPSTR buffer, int length) {                           \
    return FrameGetPluginInfo((formats)[0], index, buffer, length);                                    \
  }                                                                                                    \
  QV_EXPORT int WINAPI IsSupported(LPSTR name, SpiWord value) {                                        \
    for (const ArchiveFormat* format : (formats)) {                                                    \
      if (FrameIsSupported(format, name, value) != 0) return 1;                                        \
    }                                                                                                  \
    return 0;                                                                                          \
  }                                                                                                    \
  QV_EXPORT int WINAPI GetArchiveInfo(LPSTR source, SpiInt length, unsigned flags, HLOCAL* table) {    \
    return FrameGetArchiveInfo(RecogniseFormat(formats, source, length, flags), source, length, flags, \
                               table);                                                                 \
  }                                                                                                    \
  QV_EXPORT int WINAPI GetFileInfo(LPSTR source, SpiInt length, LPSTR name, unsigned flags,            \
                                   EntryInfo* entry) {                                                 \
    return FrameGetFileInfo(RecogniseFormat(formats, source, length, flags), source, length, name,     \
                            flags, entry);                                                             \
  }                                                                                                    \
  QV_EXPORT int WINAPI GetFile(LPSTR source, SpiInt position, LPSTR destination, unsigned flags,       \
                               ProgressCallback callback, SpiInt user) {                               \
    return FrameGetFile(RecogniseFormat(formats, source, 0, flags), source, position, destination,     \
                        flags, callback, user);                                                        \
  }
