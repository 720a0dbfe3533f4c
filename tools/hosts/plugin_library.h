// Loading a plug-in file as its host does: by path, reached through its
// exports only. Shared by the host harnesses; the same calls build natively
// (dlopen) and for Windows (LoadLibraryA).
#pragma once

#include <cstring>
#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// The loaded library, or null.
inline void* LoadPlugin(const char* path) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(LoadLibraryA(path));
#else
  // dlopen looks a bare name up in the library path; the host loads a file.
  const std::string file = std::strchr(path, '/') != nullptr ? path : std::string("./") + path;
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

// The address of an export, or null.
inline void* FindExport(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}
