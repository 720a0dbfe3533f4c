// What the Winamp 2 module needs of the system beyond the plug-ins' common
// Windows layer: one decode thread, short sleeps, the end-of-track message
// and the folder the module was loaded from. Win32 on Windows, POSIX natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winamp2/winamp2_abi.h"

namespace wa_system {

struct Thread {
  bool started = false;
  uintptr_t handle = 0;  // the system's handle or thread id
};

// Starts `run(argument)` on a new thread; false when none could be made.
bool StartThread(Thread* thread, void (*run)(void* argument), void* argument);
// Waits for the thread to end and forgets it; does nothing without one.
void JoinThread(Thread* thread);

void SleepMs(uint32_t ms);

void PostToWindow(WaHwnd window, unsigned message);

// The full path of the file the module was loaded from, or false.
bool ModulePath(HINSTANCE instance, char* out, size_t size);
// The user's settings folder (%APPDATA%), or false.
bool UserSettingsFolder(char* out, size_t size);

}  // namespace wa_system
