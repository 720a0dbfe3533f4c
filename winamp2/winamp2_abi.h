// The Winamp 2 input-module interface, as Winamp 5, WACUP and XMPlay lay it
// out: the module record that winampGetInModule2 returns and the host's
// output module it writes to. A host harness uses the same declarations.
//
// Every function is cdecl. On i686 every field is 4 bytes with no padding;
// natively (64-bit) the same fields keep their order with natural alignment,
// so a host written there loads the .so the same way. Off Windows a window
// handle is the host's WaWindow record below, the one way a native host can
// receive the end-of-track message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

#if defined(_WIN32)
#define WA_CDECL __cdecl
typedef HWND WaHwnd;
#else
#define WA_CDECL
// What a native host passes as its main window: PostMessage calls `post`.
struct WaWindow {
  void (*post)(WaWindow* self, unsigned message, uintptr_t wParam, intptr_t lParam);
};
typedef WaWindow* WaHwnd;
#endif

// The record's version: paths in the system code page. The Unicode form
// (0x0F000100, wide paths) is not offered.
constexpr int kInModuleVersion = 0x100;
constexpr int kOutModuleVersion = 0x10;
// Posted to the main window when the track has played to its end.
constexpr unsigned kWmWaMpegEof = 0x400 + 2;  // WM_USER + 2
// SetVolume(-666) keeps the volume the host has set.
constexpr int kKeepVolume = -666;
// The title buffer of GetFileInfo.
constexpr size_t kTitleBytes = 2048;

struct WaOutModule {
  int version;
  char* description;
  intptr_t id;
  WaHwnd hMainWindow;
  HINSTANCE hDllInstance;
  void(WA_CDECL* Config)(WaHwnd parent);
  void(WA_CDECL* About)(WaHwnd parent);
  void(WA_CDECL* Init)(void);
  void(WA_CDECL* Quit)(void);
  int(WA_CDECL* Open)(int rate, int channels, int bits, int bufferMs, int prebufferMs);  // < 0: failure
  void(WA_CDECL* Close)(void);
  int(WA_CDECL* Write)(char* buffer, int bytes);  // at most 8192 bytes; 0 taken, 1 not now
  int(WA_CDECL* CanWrite)(void);                  // bytes that can be written now
  int(WA_CDECL* IsPlaying)(void);                 // nonzero while buffered data still plays
  int(WA_CDECL* Pause)(int pause);                // the previous state
  void(WA_CDECL* SetVolume)(int volume);
  void(WA_CDECL* SetPan)(int pan);
  void(WA_CDECL* Flush)(int ms);  // drop what is buffered; output restarts at ms
  int(WA_CDECL* GetOutputTime)(void);
  int(WA_CDECL* GetWrittenTime)(void);
};

struct WaInModule {
  int version;
  char* description;
  WaHwnd hMainWindow;       // filled by the host before Init
  HINSTANCE hDllInstance;   // filled by the host before Init
  char* FileExtensions;     // "pcm\0...\0" pairs, then an empty string
  int is_seekable;
  int UsesOutputPlug;       // bit 0 must be set
  void(WA_CDECL* Config)(WaHwnd parent);
  void(WA_CDECL* About)(WaHwnd parent);
  void(WA_CDECL* Init)(void);
  void(WA_CDECL* Quit)(void);
  // A null or empty path: the playing file. `title` holds kTitleBytes.
  void(WA_CDECL* GetFileInfo)(const char* path, char* title, int* lengthMs);
  int(WA_CDECL* InfoBox)(const char* path, WaHwnd parent);  // 0 edited, 1 unchanged
  int(WA_CDECL* IsOurFile)(const char* path);               // nonzero claims the file
  int(WA_CDECL* Play)(const char* path);                    // 0 started, -1 not found
  void(WA_CDECL* Pause)(void);
  void(WA_CDECL* UnPause)(void);
  int(WA_CDECL* IsPaused)(void);
  void(WA_CDECL* Stop)(void);
  int(WA_CDECL* GetLength)(void);
  int(WA_CDECL* GetOutputTime)(void);
  void(WA_CDECL* SetOutputTime)(int ms);
  void(WA_CDECL* SetVolume)(int volume);
  void(WA_CDECL* SetPan)(int pan);
  // Filled by the host.
  void(WA_CDECL* SAVSAInit)(int maxLatencyMs, int rate);
  void(WA_CDECL* SAVSADeInit)(void);
  void(WA_CDECL* SAAddPCMData)(void* pcm, int channels, int bits, int timestampMs);
  int(WA_CDECL* SAGetMode)(void);
  int(WA_CDECL* SAAdd)(void* data, int timestampMs, int csa);
  void(WA_CDECL* VSAAddPCMData)(void* pcm, int channels, int bits, int timestampMs);
  int(WA_CDECL* VSAGetMode)(int* specNch, int* waveNch);
  int(WA_CDECL* VSAAdd)(void* data, int timestampMs);
  void(WA_CDECL* VSASetInfo)(int rate, int channels);
  int(WA_CDECL* dsp_isactive)(void);
  int(WA_CDECL* dsp_dosamples)(short* samples, int frames, int bits, int channels, int rate);  // up to 2 × frames
  // Filled by the module.
  void(WA_CDECL* EQSet)(int on, char data[10], int preamp);
  // Filled by the host.
  void(WA_CDECL* SetInfo)(int kbps, int rateKHz, int stereo, int synched);
  WaOutModule* outMod;
};

// The module's one export; the host finds it by this name.
typedef WaInModule*(WA_CDECL* WaGetInModuleFn)(void);
#define WA_GET_IN_MODULE_NAME "winampGetInModule2"

// The host reads the fields where a 32-bit MSVC build put them: 4 bytes
// each, in order. Natively every field takes a pointer's size.
namespace wa_layout {
constexpr size_t kSlot = sizeof(void*);
constexpr size_t kInt = sizeof(int);
// Offset of the n-th field after the six leading fields (version to
// is_seekable), whose ints pad to a slot on 64 bits.
constexpr size_t InSlot(size_t n) { return 5 * kSlot + 2 * kInt + n * kSlot; }
}  // namespace wa_layout

static_assert(offsetof(WaInModule, version) == 0, "in module: version");
static_assert(offsetof(WaInModule, description) == wa_layout::kSlot, "in module: description");
static_assert(offsetof(WaInModule, hMainWindow) == 2 * wa_layout::kSlot, "in module: hMainWindow");
static_assert(offsetof(WaInModule, hDllInstance) == 3 * wa_layout::kSlot, "in module: hDllInstance");
static_assert(offsetof(WaInModule, FileExtensions) == 4 * wa_layout::kSlot, "in module: FileExtensions");
static_assert(offsetof(WaInModule, is_seekable) == 5 * wa_layout::kSlot, "in module: is_seekable");
static_assert(offsetof(WaInModule, UsesOutputPlug) == 5 * wa_layout::kSlot + wa_layout::kInt, "in module: flags");
static_assert(offsetof(WaInModule, Config) == wa_layout::InSlot(0), "in module: Config");
static_assert(offsetof(WaInModule, GetFileInfo) == wa_layout::InSlot(4), "in module: GetFileInfo");
static_assert(offsetof(WaInModule, Play) == wa_layout::InSlot(7), "in module: Play");
static_assert(offsetof(WaInModule, Stop) == wa_layout::InSlot(11), "in module: Stop");
static_assert(offsetof(WaInModule, SetOutputTime) == wa_layout::InSlot(14), "in module: SetOutputTime");
static_assert(offsetof(WaInModule, SAVSAInit) == wa_layout::InSlot(17), "in module: SAVSAInit");
static_assert(offsetof(WaInModule, VSAAddPCMData) == wa_layout::InSlot(22), "in module: VSAAddPCMData");
static_assert(offsetof(WaInModule, dsp_isactive) == wa_layout::InSlot(26), "in module: dsp_isactive");
static_assert(offsetof(WaInModule, dsp_dosamples) == wa_layout::InSlot(27), "in module: dsp_dosamples");
static_assert(offsetof(WaInModule, EQSet) == wa_layout::InSlot(28), "in module: EQSet");
static_assert(offsetof(WaInModule, SetInfo) == wa_layout::InSlot(29), "in module: SetInfo");
static_assert(offsetof(WaInModule, outMod) == wa_layout::InSlot(30), "in module: outMod");
static_assert(sizeof(WaInModule) == wa_layout::InSlot(31), "in module: size");
static_assert(offsetof(WaOutModule, Config) == 5 * wa_layout::kSlot, "out module: Config");
static_assert(offsetof(WaOutModule, Open) == 9 * wa_layout::kSlot, "out module: Open");
static_assert(offsetof(WaOutModule, Write) == 11 * wa_layout::kSlot, "out module: Write");
static_assert(offsetof(WaOutModule, Flush) == 17 * wa_layout::kSlot, "out module: Flush");
static_assert(sizeof(WaOutModule) == 20 * wa_layout::kSlot, "out module: size");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(WaInModule) == 152, "in module: 38 fields of 4 bytes");
static_assert(sizeof(WaOutModule) == 80, "out module: 20 fields of 4 bytes");
#endif
