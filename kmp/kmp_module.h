// The KbMedia Player plug-in interface, as the host lays it out: the module
// record that kmp_GetTestModule returns and the sound-information record that
// the open callback fills. A host harness uses the same declarations.
//
// Off Windows WINAPI expands to nothing and the fields keep their order with
// plain C types, so a host written there can load the .so the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

// What the host gets from the open callback and hands to the others.
typedef void* KmpHandle;

struct KmpSoundInfo {
  uint32_t sampleRate;     // Hz
  uint32_t channels;
  uint32_t bitsPerSample;
  uint32_t lengthMs;
  uint32_t seekable;       // 1: the set-position callback works
  uint32_t unitRender;     // bytes the host should ask for per render call
  uint32_t loop;           // 1: the sound repeats its loop for as long as the host renders
  uint32_t reserved;       // 0
};

struct KmpModule {
  uint32_t interfaceVersion;
  uint32_t pluginVersion;        // shown by the host as major.minor, 14 = 0.14
  const char* copyright;
  const char* description;
  const char* const* extensions;  // null-terminated, each with its dot
  uint32_t reentrant;             // 1: several sounds may be open at once
  void(WINAPI* Init)(void);       // once per process; may be null
  void(WINAPI* Deinit)(void);     // may be null
  KmpHandle(WINAPI* Open)(const char* fileName, KmpSoundInfo* info);
  KmpHandle(WINAPI* OpenFromBuffer)(const uint8_t* buffer, uint32_t size, KmpSoundInfo* info);  // may be null
  void(WINAPI* Close)(KmpHandle handle);
  uint32_t(WINAPI* Render)(KmpHandle handle, uint8_t* buffer, uint32_t size);  // < size: the sound has ended
  uint32_t(WINAPI* SetPosition)(KmpHandle handle, uint32_t ms);                // the position reached
};

// The host reads the records' fields at these offsets: every field 4 bytes
// in the 32-bit build; in the 64-bit one (KbMedia Player x64) pointers take
// 8 and align to 8, so 4 bytes of padding follow `reentrant`.
static_assert(sizeof(KmpSoundInfo) == 32, "sound information: eight DWORDs in both builds");
static_assert(offsetof(KmpSoundInfo, reserved) == 28, "sound information: reserved");
static_assert(sizeof(KmpHandle) == sizeof(void*), "the handle is a pointer");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(KmpModule, interfaceVersion) == 0 && offsetof(KmpModule, pluginVersion) == 4 &&
                  offsetof(KmpModule, copyright) == 8 && offsetof(KmpModule, description) == 12 &&
                  offsetof(KmpModule, extensions) == 16 && offsetof(KmpModule, reentrant) == 20 &&
                  offsetof(KmpModule, Init) == 24 && offsetof(KmpModule, Deinit) == 28 &&
                  offsetof(KmpModule, Open) == 32 && offsetof(KmpModule, OpenFromBuffer) == 36 &&
                  offsetof(KmpModule, Close) == 40 && offsetof(KmpModule, Render) == 44 &&
                  offsetof(KmpModule, SetPosition) == 48 && sizeof(KmpModule) == 52,
              "module record: the 32-bit layout");
#else
static_assert(offsetof(KmpModule, interfaceVersion) == 0 && offsetof(KmpModule, pluginVersion) == 4 &&
                  offsetof(KmpModule, copyright) == 8 && offsetof(KmpModule, description) == 16 &&
                  offsetof(KmpModule, extensions) == 24 && offsetof(KmpModule, reentrant) == 32 &&
                  offsetof(KmpModule, Init) == 40 && offsetof(KmpModule, Deinit) == 48 &&
                  offsetof(KmpModule, Open) == 56 && offsetof(KmpModule, OpenFromBuffer) == 64 &&
                  offsetof(KmpModule, Close) == 72 && offsetof(KmpModule, Render) == 80 &&
                  offsetof(KmpModule, SetPosition) == 88 && sizeof(KmpModule) == 96,
              "module record: the 64-bit layout");
#endif

// The plug-in's one export; the host finds it by this name.
typedef const KmpModule*(WINAPI* KmpGetTestModuleFn)(void);
#define KMP_GET_TEST_MODULE_NAME "kmp_GetTestModule"
