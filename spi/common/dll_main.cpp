// The DLL entry point of an archive deliverable: a plug-in keeps no per-thread
// state, so thread notifications are switched off.
#if defined(_WIN32)
#include "platform/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
