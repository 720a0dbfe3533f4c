// The exports of the tarkfen plug-in: the frame driven by the PAK/PCK format.
#include "spi/nitroplus/nitroplus_archive.h"

QV_EXPORT int WINAPI GetPluginInfo(int index, LPSTR buffer, int length) {
  return FrameGetPluginInfo(&kTarkfenFormat, index, buffer, length);
}

QV_EXPORT int WINAPI IsSupported(LPCSTR name, SpiWord value) {
  return FrameIsSupported(&kTarkfenFormat, name, value);
}

QV_EXPORT int WINAPI GetArchiveInfo(LPCSTR source, SpiInt length, unsigned int flags, HLOCAL* table) {
  return FrameGetArchiveInfo(&kTarkfenFormat, source, length, flags, table);
}

QV_EXPORT int WINAPI GetFileInfo(LPCSTR source, SpiInt length, LPCSTR name, unsigned int flags, EntryInfo* entry) {
  return FrameGetFileInfo(&kTarkfenFormat, source, length, name, flags, entry);
}

QV_EXPORT int WINAPI GetFile(LPCSTR source, SpiInt position, LPSTR destination, unsigned int flags,
                             ProgressCallback callback, SpiInt user) {
  return FrameGetFile(&kTarkfenFormat, source, position, destination, flags, callback, user);
}
