// The Winamp 2 input module: the record winampGetInModule2 returns and the
// callbacks that do not concern the playing sound (playback.cpp has those).
#include "core/decoder.h"
#include "loopfade/loopfade.h"
#include "platform/windows_api.h"
#include "quorvane_version.h"
#include "winamp2/config_dialog.h"
#include "winamp2/playback.h"
#include "winamp2/settings.h"
#include "winamp2/winamp2_abi.h"

namespace {

// The core's file types as the host reads them: "pcm", NUL, the
// description, NUL, for each, and an empty string after the last.
constexpr size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

constexpr size_t ExtensionBytes() {
  size_t n = 1;
  for (const SoundFileType& type : kSoundFileTypes) n += TextLength(type.pattern + 2) + 1 + TextLength(type.description) + 1;
  return n;
}

struct ExtensionText {
  char text[ExtensionBytes()];
};

constexpr ExtensionText MakeExtensionText() {
  ExtensionText list{};
  size_t at = 0;
  for (const SoundFileType& type : kSoundFileTypes) {
    for (const char* p = type.pattern + 2; *p != '\0'; ++p) list.text[at++] = *p;
    list.text[at++] = '\0';
    for (const char* p = type.description; *p != '\0'; ++p) list.text[at++] = *p;
    list.text[at++] = '\0';
  }
  list.text[at] = '\0';
  return list;
}

// The host takes non-const pointers; it only reads them.
ExtensionText g_extensions = MakeExtensionText();
char g_description[] = "Quorvane game sound decoder v" QV_VERSION;

HINSTANCE g_instance = nullptr;  // from DllMain; the host's hDllInstance when that is missing
PlaySettings g_settings;

WaInModule g_module;

HINSTANCE ModuleInstance() { return g_module.hDllInstance != nullptr ? g_module.hDllInstance : g_instance; }

// The part of a path after its last '\' or '/', walked in the ANSI code page.
const char* AfterLastSeparator(const char* path) {
  const char* start = path;
  for (const char* p = path; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/') start = p + 1;
  }
  return start;
}

void WA_CDECL Config(WaHwnd parent) {
  PlaySettings edited = g_settings;
  if (EditSettings(parent, ModuleInstance(), &edited)) {
    g_settings = edited;
    SaveSettings(ModuleInstance(), g_settings);
  }
}

void WA_CDECL About(WaHwnd parent) { ShowAbout(parent, g_description); }

void WA_CDECL Init(void) { g_settings = LoadSettings(ModuleInstance()); }

void WA_CDECL Quit(void) { StopPlayback(); }

void WA_CDECL GetFileInfo(const char* path, char* title, int* lengthMs) {
  if (path == nullptr || path[0] == '\0') {
    if (GetPlayingInfo(title, kTitleBytes, lengthMs)) return;
    if (title != nullptr) title[0] = '\0';
    if (lengthMs != nullptr) *lengthMs = -1;
    return;
  }
  Decoder* dec = OpenSoundFile(path);
  LoopFade* fade = dec != nullptr ? CreatePlayController(dec, g_settings) : nullptr;
  if (title != nullptr) {
    const char* name = dec != nullptr && GetBaseName(dec) != nullptr ? GetBaseName(dec) : AfterLastSeparator(path);
    lstrcpynA(title, name, static_cast<int>(kTitleBytes));
  }
  // -1: a file that does not play has no length.
  if (lengthMs != nullptr) *lengthMs = fade != nullptr ? static_cast<int>(GetLoopFadeLengthMs(fade)) : -1;
  if (fade != nullptr) DestroyLoopFade(fade);
  if (dec != nullptr) CloseDecoder(dec);
}

int WA_CDECL InfoBox(const char* path, WaHwnd parent) {
  Decoder* dec = OpenSoundFile(path);
  if (dec == nullptr) return 1;
  ShowSoundInfo(parent, dec);
  CloseDecoder(dec);
  return 1;
}

// A file is claimed by its content. Two kinds the probe takes are left to
// the host: headerless OKI, which takes any bytes at all (it still plays
// from our extensions), and plain RIFF WAVE, which the host's own input
// plays; claiming it would take every .wav of the user's library.
int WA_CDECL IsOurFile(const char* path) {
  Decoder* dec = OpenSoundFile(path);
  if (dec == nullptr) return 0;
  const ContainerInfo* container = GetContainer(dec);
  const bool claimed = !container->assumed && lstrcmpA(container->family, "riff") != 0;
  CloseDecoder(dec);
  return claimed ? 1 : 0;
}

int WA_CDECL Play(const char* path) { return PlayFile(&g_module, path, g_settings); }
void WA_CDECL Pause(void) { PausePlayback(); }
void WA_CDECL UnPause(void) { UnPausePlayback(); }
int WA_CDECL IsPaused(void) { return IsPlaybackPaused(); }
void WA_CDECL Stop(void) { StopPlayback(); }
int WA_CDECL GetLength(void) { return GetPlayingLengthMs(); }
int WA_CDECL GetOutputTime(void) { return GetPlayingOutputTime(); }
void WA_CDECL SetOutputTime(int ms) { SeekPlayback(ms); }

void WA_CDECL SetVolume(int volume) {
  if (g_module.outMod != nullptr) g_module.outMod->SetVolume(volume);
}

void WA_CDECL SetPan(int pan) {
  if (g_module.outMod != nullptr) g_module.outMod->SetPan(pan);
}

void WA_CDECL EQSet(int, char[10], int) {}

WaInModule MakeModule() {
  WaInModule m = {};
  m.version = kInModuleVersion;
  m.description = g_description;
  m.FileExtensions = g_extensions.text;
  m.is_seekable = 1;
  m.UsesOutputPlug = 1;
  m.Config = Config;
  m.About = About;
  m.Init = Init;
  m.Quit = Quit;
  m.GetFileInfo = GetFileInfo;
  m.InfoBox = InfoBox;
  m.IsOurFile = IsOurFile;
  m.Play = Play;
  m.Pause = Pause;
  m.UnPause = UnPause;
  m.IsPaused = IsPaused;
  m.Stop = Stop;
  m.GetLength = GetLength;
  m.GetOutputTime = GetOutputTime;
  m.SetOutputTime = SetOutputTime;
  m.SetVolume = SetVolume;
  m.SetPan = SetPan;
  m.EQSet = EQSet;
  return m;
}

}  // namespace

// One record for the DLL's lifetime; the host fills its fields after the call.
QV_EXPORT WaInModule* WA_CDECL winampGetInModule2(void) {
  if (g_module.Play == nullptr) g_module = MakeModule();
  return &g_module;
}

#if defined(_WIN32)
// No thread notifications: the module keeps no per-thread state.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(static_cast<HMODULE>(instance));
  }
  return TRUE;
}
#endif
