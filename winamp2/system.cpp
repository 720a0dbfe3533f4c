/*
 * Gives the module its threads, sleeping, window messages and paths, once for Win32 and once for
 * POSIX. StartThread passes the function and its argument to the new thread in a heap record;
 * JoinThread waits for that thread to end and clears `started`, which makes a second join do
 * nothing. A Thread must be joined before it is started again, since the start overwrites its
 * handle.
 */
#include "winamp2/system.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cstring>
#endif

namespace wa_system {

namespace {

// Belongs to the new thread once creation succeeds, and is freed there; when creation fails,
// StartThread frees it.
struct Start {
  void (*run)(void*);
  void* argument;
};

}  // namespace

#if defined(_WIN32)

namespace {

// The attribute realigns the stack: 32-bit Windows promises a thread less alignment than the
// compiler's SSE code expects.
unsigned __stdcall __attribute__((force_align_arg_pointer)) ThreadMain(void* start) {
  const Start s = *static_cast<Start*>(start);
  HeapFree(GetProcessHeap(), 0, start);
  s.run(s.argument);
  return 0;
}

}  // namespace

bool StartThread(Thread* thread, void (*run)(void*), void* argument) {
  Start* start = static_cast<Start*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Start)));
  if (start == nullptr) return false;
  start->run = run;
  start->argument = argument;
  // _beginthreadex: the C runtime's per-thread data is set up and freed with the thread.
  const uintptr_t handle = _beginthreadex(nullptr, 0, ThreadMain, start, 0, nullptr);
  if (handle == 0) {
    HeapFree(GetProcessHeap(), 0, start);
    return false;
  }
  thread->handle = handle;
  thread->started = true;
  return true;
}

void JoinThread(Thread* thread) {
  if (!thread->started) return;
  WaitForSingleObject(reinterpret_cast<HANDLE>(thread->handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(thread->handle));
  thread->started = false;
}

void SleepMs(uint32_t ms) { Sleep(ms); }

// Posted, not sent: a sent message would wait for the window's thread, which may itself be waiting
// in JoinThread.
void PostToWindow(WaHwnd window, unsigned message) {
  if (window != nullptr) PostMessageA(window, message, 0, 0);
}

bool ModulePath(HINSTANCE instance, char* out, size_t size) {
  const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(instance), out, static_cast<DWORD>(size));
  return n != 0 && n < size;
}

bool UserSettingsFolder(char* out, size_t size) {
  const DWORD n = GetEnvironmentVariableA("APPDATA", out, static_cast<DWORD>(size));
  // When the buffer is too small the call returns the size needed, which this test refuses as
  // well.
  return n != 0 && n < size;
}

#else  // POSIX

namespace {

void* ThreadMain(void* start) {
  const Start s = *static_cast<Start*>(start);
  HeapFree(GetProcessHeap(), 0, start);
  s.run(s.argument);
  return nullptr;
}

}  // namespace

bool StartThread(Thread* thread, void (*run)(void*), void* argument) {
  Start* start = static_cast<Start*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Start)));
  if (start == nullptr) return false;
  start->run = run;
  start->argument = argument;
  pthread_t id;
  if (pthread_create(&id, nullptr, ThreadMain, start) != 0) {
    HeapFree(GetProcessHeap(), 0, start);
    return false;
  }
  static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread id fits the handle");
  std::memcpy(&thread->handle, &id, sizeof id);
  thread->started = true;
  return true;
}

void JoinThread(Thread* thread) {
  if (!thread->started) return;
  pthread_t id;
  std::memcpy(&id, &thread->handle, sizeof id);
  pthread_join(id, nullptr);
  thread->started = false;
}

void SleepMs(uint32_t ms) {
  timespec wait = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the remaining time in `wait`, so the loop sleeps the
  // rest.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

void PostToWindow(WaHwnd window, unsigned message) {
  if (window != nullptr && window->post != nullptr) window->post(window, message, 0, 0);
}

bool ModulePath(HINSTANCE /*instance*/, char* out, size_t size) {
  Dl_info info;
  // Looks up the library that contains this very function, so `instance` is not needed.
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return false;
  const size_t length = std::strlen(info.dli_fname);
  if (length + 1 > size) return false;
  std::memcpy(out, info.dli_fname, length + 1);
  return true;
}

// InUserFolder then fails too, which leaves the path beside the module as the one place for
// settings.
bool UserSettingsFolder(char* /*out*/, size_t /*size*/) { return false; }

#endif

}  // namespace wa_system
