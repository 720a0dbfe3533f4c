// The exports of the lumidor plug-in: the frame driven by the KOEPAC format.
#include "spi/koepac/koepac_archive.h"

QV_EXPORT int WINAPI GetPluginInfo(int index, LPSTR buffer, int length) {
  return FrameGetPluginInfo(&kLumidorFormat, index, buffer, length);
}

QV_EXPORT int WINAPI IsSupported(LPCSTR name, SpiWord value) {
  return FrameIsSupported(&kLumidorFormat, name, value);
}

QV_EXPORT int WINAPI GetArchiveInfo(LPCSTR source, SpiInt length, unsigned int flags, HLOCAL* table) {
  return FrameGetArchiveInfo(&kLumidorFormat, source, length, flags, table);
}

QV_EXPORT int WINAPI GetFileInfo(LPCSTR source, SpiInt length, LPCSTR name, unsigned int flags, EntryInfo* entry) {
  return FrameGetFileInfo(&kLumidorFormat, source, length, name, flags, entry);
}

QV_EXPORT int WINAPI GetFile(LPCSTR source, SpiInt position, LPSTR destination, unsigned int flags,
                             ProgressCallback callback, SpiInt user) {
  return FrameGetFile(&kLumidorFormat, source, position, destination, flags, callback, user);
}
