// The host side of a Winamp 2 input module, shared by the harness and the
// soak: the plug-in copied into the working folder and loaded from there (so
// that its ini file lies beside it), a main window for the end-of-track
// message, and an output module that records what it is given.
//
// The output plays nothing: what it takes counts as played at once. It lets
// through only as many bytes as the host allows (CanWrite), so a script
// decides where the decode thread has to wait, and the bytes it records are
// the same on every run. The decode thread calls the output; the host reads
// the record only while that thread waits, has ended the track or is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hosts/plugin_library.h"
#include "winamp2/winamp2_abi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>
#endif

namespace winamp2_host {

inline void SleepMs(unsigned ms) {
#if defined(_WIN32)
  Sleep(ms);
#else
  timespec wait = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&wait, nullptr);
#endif
}

// What the output module was given, and what it lets through.
struct Output {
  std::atomic<int> opens{0}, closes{0}, flushes{0}, writes{0}, pauses{0};
  std::atomic<int> rate{0}, channels{0}, bits{0};
  std::atomic<int> lastFlushMs{-1}, volume{0}, pan{0}, paused{0};
  std::atomic<int> stalledPolls{0};   // CanWrite answers too small for the next write, since the last write
  std::atomic<int> lateCalls{0};      // calls after Stop returned
  std::atomic<int> playingPolls{0};   // IsPlaying calls since the last write
  std::atomic<long long> allowed{0};  // bytes the host lets through in all; -1: no limit
  std::atomic<long long> taken{0};    // bytes written since Open
  std::atomic<long long> sinceFlushMs{0};
  std::atomic<int> oversized{0};      // writes of more than 8192 bytes
  std::atomic<int> cutFrames{0};      // writes that end inside a frame
  std::atomic<int> refused{0};        // writes of more than CanWrite allowed
  std::atomic<bool> closed{true};
  std::atomic<bool> stopped{false};   // Stop has returned
  int flushBaseMs = 0;
  std::vector<uint8_t> recorded;      // since the last Open or Flush

  long long BytesPerSecond() const { return 1LL * rate.load() * channels.load() * (bits.load() / 8); }
  // Milliseconds of `bytes` at the open format.
  int MsOf(long long bytes) const {
    const long long perSecond = BytesPerSecond();
    return perSecond > 0 ? static_cast<int>(bytes * 1000 / perSecond) : 0;
  }
  long long Room() const {
    const long long limit = allowed.load();
    return limit < 0 ? (1 << 20) : limit - taken.load();
  }
};

inline Output g_output;

inline void Late() {
  if (g_output.stopped.load()) ++g_output.lateCalls;
}

inline void WA_CDECL OutConfig(WaHwnd) {}
inline void WA_CDECL OutAbout(WaHwnd) {}
inline void WA_CDECL OutInit(void) {}
inline void WA_CDECL OutQuit(void) {}
inline int WA_CDECL OutOpen(int rate, int channels, int bits, int, int) {
  Late();
  Output& o = g_output;
  ++o.opens;
  o.rate = rate;
  o.channels = channels;
  o.bits = bits;
  o.taken = 0;
  o.flushBaseMs = 0;
  o.recorded.clear();
  o.closed = false;
  return 100;  // the latency in ms
}
inline void WA_CDECL OutClose(void) {
  Late();
  ++g_output.closes;
  g_output.closed = true;
}
inline int WA_CDECL OutWrite(char* buffer, int bytes) {
  Late();
  Output& o = g_output;
  if (bytes > 8192) ++o.oversized;
  const int frame = o.channels.load() * (o.bits.load() / 8);
  if (frame <= 0 || bytes % frame != 0) ++o.cutFrames;
  if (bytes > o.Room()) ++o.refused;
  if (bytes > 0) o.recorded.insert(o.recorded.end(), buffer, buffer + bytes);
  o.taken += bytes;
  o.stalledPolls = 0;
  o.playingPolls = 0;
  ++o.writes;
  return 0;
}
inline int WA_CDECL OutCanWrite(void) {
  Late();
  const long long room = g_output.Room();
  // Less than a write's worth: the thread will have to wait.
  if (room < 8192) ++g_output.stalledPolls;
  return room < 0 ? 0 : room > (1 << 20) ? (1 << 20) : static_cast<int>(room);
}
// Playing for one call after each write, so the end waits for it once.
inline int WA_CDECL OutIsPlaying(void) {
  Late();
  return g_output.playingPolls++ == 0 ? 1 : 0;
}
inline int WA_CDECL OutPause(int pause) {
  ++g_output.pauses;
  return g_output.paused.exchange(pause);
}
inline void WA_CDECL OutSetVolume(int volume) { g_output.volume = volume; }
inline void WA_CDECL OutSetPan(int pan) { g_output.pan = pan; }
inline void WA_CDECL OutFlush(int ms) {
  Late();
  Output& o = g_output;
  o.recorded.clear();
  o.flushBaseMs = ms;
  o.lastFlushMs = ms;
  ++o.flushes;
}
inline int WA_CDECL OutGetWrittenTime(void) {
  Output& o = g_output;
  return o.flushBaseMs + o.MsOf(static_cast<long long>(o.recorded.size()));
}
inline int WA_CDECL OutGetOutputTime(void) { return OutGetWrittenTime(); }

inline char g_outDescription[] = "recording output";
inline WaOutModule g_outModule = {kOutModuleVersion, g_outDescription, 1, nullptr, nullptr, OutConfig, OutAbout,
                                  OutInit, OutQuit, OutOpen, OutClose, OutWrite, OutCanWrite, OutIsPlaying,
                                  OutPause, OutSetVolume, OutSetPan, OutFlush, OutGetOutputTime, OutGetWrittenTime};

// Visualisation, DSP and info calls the module makes.
struct Calls {
  std::atomic<int> visOffTime{0}, savsaInit{0}, savsaDeInit{0}, saData{0}, vsaData{0}, vsaInfo{0}, setInfo{0}, dsp{0};
  std::atomic<int> latency{0}, visRate{0}, infoRate{0}, infoChannels{0};
  std::atomic<int> kbps{0}, rateKHz{0}, stereo{0};
  std::atomic<bool> dspActive{false};
};
inline Calls g_calls;

inline void WA_CDECL SAVSAInit(int latency, int rate) {
  ++g_calls.savsaInit;
  g_calls.latency = latency;
  g_calls.visRate = rate;
}
inline void WA_CDECL SAVSADeInit(void) { ++g_calls.savsaDeInit; }
inline void WA_CDECL SAAddPCMData(void*, int, int, int timestampMs) {
  ++g_calls.saData;
  // The block's position is where the output has got to.
  if (timestampMs != OutGetWrittenTime()) ++g_calls.visOffTime;
}
inline int WA_CDECL SAGetMode(void) { return 0; }
inline int WA_CDECL SAAdd(void*, int, int) { return 0; }
inline void WA_CDECL VSAAddPCMData(void*, int, int, int) { ++g_calls.vsaData; }
inline int WA_CDECL VSAGetMode(int* a, int* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
  return 0;
}
inline int WA_CDECL VSAAdd(void*, int) { return 0; }
inline void WA_CDECL VSASetInfo(int rate, int channels) {
  ++g_calls.vsaInfo;
  g_calls.infoRate = rate;
  g_calls.infoChannels = channels;
}
inline int WA_CDECL DspIsActive(void) { return g_calls.dspActive.load() ? 1 : 0; }
// Passes the samples through: the frames out are the frames in.
inline int WA_CDECL DspDoSamples(short*, int frames, int, int, int) {
  ++g_calls.dsp;
  return frames;
}
inline void WA_CDECL SetInfo(int kbps, int rateKHz, int stereo, int) {
  ++g_calls.setInfo;
  g_calls.kbps = kbps;
  g_calls.rateKHz = rateKHz;
  g_calls.stereo = stereo;
}

// The main window: it only has to receive the end-of-track message.
class MainWindow {
 public:
  MainWindow() {
#if defined(_WIN32)
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "QuorvaneWinamp2Host";
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
#else
    window_.post = Post;
#endif
  }

  WaHwnd handle() {
#if defined(_WIN32)
    return window_;
#else
    return &window_;
#endif
  }

  // Takes the messages that arrived; counts the end-of-track ones.
  int EndMessages() {
#if defined(_WIN32)
    MSG message;
    while (PeekMessageA(&message, window_, 0, 0, PM_REMOVE)) {
      if (message.message == kWmWaMpegEof) ++ends_;
    }
#else
    ends_ += Received().exchange(0);
#endif
    return ends_;
  }

 private:
#if defined(_WIN32)
  HWND window_ = nullptr;
#else
  static std::atomic<int>& Received() {
    static std::atomic<int> received{0};
    return received;
  }
  static void Post(WaWindow*, unsigned message, uintptr_t, intptr_t) {
    if (message == kWmWaMpegEof) ++Received();
  }
  WaWindow window_;
#endif
  int ends_ = 0;
};

// The plug-in file, copied into the working folder under its own name and
// loaded from there; unloaded and removed at the end.
class Plugin {
 public:
  // `as`: the copy's path; by default the file's own name in the working folder.
  bool Install(const char* source, const std::string& as = std::string()) {
    const char* base = source;
    for (const char* p = source; *p != '\0'; ++p) {
      if (*p == '/' || *p == '\\') base = p + 1;
    }
    copy_ = as.empty() ? std::string(base) : as;
    FILE* in = std::fopen(source, "rb");
    FILE* out = in != nullptr ? std::fopen(copy_.c_str(), "wb") : nullptr;
    bool ok = in != nullptr && out != nullptr;
    char buffer[65536];
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = std::fwrite(buffer, 1, n, out) == n;
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    return ok;
  }

  // The ini file the module reads: its own name with ".ini".
  std::string IniPath() const {
    const size_t dot = copy_.rfind('.');
    return (dot == std::string::npos ? copy_ : copy_.substr(0, dot)) + ".ini";
  }

  // Loads the copy and prepares its record as the host does; null on failure.
  WaInModule* Load(WaHwnd window) {
    library_ = LoadPlugin(copy_.c_str());
    if (library_ == nullptr) return nullptr;
    const auto get = reinterpret_cast<WaGetInModuleFn>(FindExport(library_, WA_GET_IN_MODULE_NAME));
    module_ = get != nullptr ? get() : nullptr;
    if (module_ == nullptr) return nullptr;
    module_->hMainWindow = window;
#if defined(_WIN32)
    module_->hDllInstance = static_cast<HINSTANCE>(library_);
#endif
    g_outModule.hMainWindow = window;
    module_->SAVSAInit = SAVSAInit;
    module_->SAVSADeInit = SAVSADeInit;
    module_->SAAddPCMData = SAAddPCMData;
    module_->SAGetMode = SAGetMode;
    module_->SAAdd = SAAdd;
    module_->VSAAddPCMData = VSAAddPCMData;
    module_->VSAGetMode = VSAGetMode;
    module_->VSAAdd = VSAAdd;
    module_->VSASetInfo = VSASetInfo;
    module_->dsp_isactive = DspIsActive;
    module_->dsp_dosamples = DspDoSamples;
    module_->SetInfo = SetInfo;
    module_->outMod = &g_outModule;
    module_->Init();
    return module_;
  }

  void Unload() {
    if (module_ != nullptr) module_->Quit();
    module_ = nullptr;
    if (library_ != nullptr) {
#if defined(_WIN32)
      FreeLibrary(static_cast<HMODULE>(library_));
#else
      dlclose(library_);
#endif
    }
    library_ = nullptr;
  }

  void Remove() {
    Unload();
    if (!copy_.empty()) std::remove(copy_.c_str());
  }

 private:
  std::string copy_;
  void* library_ = nullptr;
  WaInModule* module_ = nullptr;
};

// Waits up to `seconds` for `done()`; false on the timeout.
template <typename Done>
bool WaitFor(Done done, unsigned seconds = 60) {
  for (unsigned waited = 0; waited < seconds * 1000; waited += 1) {
    if (done()) return true;
    SleepMs(1);
  }
  return done();
}

}  // namespace winamp2_host
