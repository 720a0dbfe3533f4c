// A stand-in for Winamp 5: loads an input module by path (a copy of it in
// the working folder), prepares its record as the player does, and runs a
// script of host calls against an output module that records what it gets.
//
//   winamp2_host <plug-in> <command>...
//
//   module            print the record: version, description, file types, flags
//   settings L F I    write the module's ini file (loops L, fade F seconds,
//                     ignore loops I) and load the module again
//   ours FILE         IsOurFile
//   info FILE         GetFileInfo: title and length (- for the playing file)
//   play FILE         Play, with the output closed to writing; prints what the
//                     module told the output, visualisation and info calls
//   run MS            let MS milliseconds more of sound through the output and
//                     wait until the decode thread waits for room or the end
//   end               let everything through and wait for the end-of-track message
//   seek MS           SetOutputTime, and wait for the output's Flush
//   stop              Stop: the output closed, nothing called after it returns
//   seekstop MS       SetOutputTime and at once Stop
//   pause / unpause   Pause and UnPause, through to the output
//   dsp on|off        whether the host's DSP is active (it passes samples through)
//   time              GetOutputTime and GetLength
//   write FILE        the PCM the output took since its last Open or Flush
//   null              the calls a host may make with nothing playing
//
// The same source builds natively (dlopen) and for Windows (LoadLibraryA), and
// prints the same bytes in both. A broken rule prints a line starting "CHECK
// FAILED" and the harness exits 1.
#include "tools/hosts/winamp2/winamp2_host.h"

#include <cstdlib>

#include "tools/hosts/harness_files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using winamp2_host::g_calls;
using winamp2_host::g_output;

struct Host {
  winamp2_host::Plugin plugin;
  winamp2_host::MainWindow window;
  WaInModule* module = nullptr;
  bool playing = false;
  bool ended = false;  // the end was posted since the last Play or seek: the thread idles
  int endsSeen = 0;
};

bool Check(bool ok, const char* what) {
  if (!ok) std::printf("CHECK FAILED: %s\n", what);
  return ok;
}

bool ParseNumber(const char* text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || parsed > 0x7FFFFFFFL) return false;
  *value = static_cast<int>(parsed);
  return true;
}

void PrintModule(const WaInModule* m) {
  std::printf("version 0x%X\n", static_cast<unsigned>(m->version));
  std::printf("description %s\n", m->description != nullptr ? m->description : "(null)");
  for (const char* p = m->FileExtensions; p != nullptr && *p != '\0';) {
    const char* description = p + std::strlen(p) + 1;
    std::printf("file type %s: %s\n", p, description);
    p = description + std::strlen(description) + 1;
  }
  std::printf("seekable %d, uses the output plug-in %d\n", m->is_seekable, m->UsesOutputPlug & 1);
  const void* callbacks[] = {reinterpret_cast<const void*>(m->Config),        reinterpret_cast<const void*>(m->About),
                             reinterpret_cast<const void*>(m->Init),          reinterpret_cast<const void*>(m->Quit),
                             reinterpret_cast<const void*>(m->GetFileInfo),   reinterpret_cast<const void*>(m->InfoBox),
                             reinterpret_cast<const void*>(m->IsOurFile),     reinterpret_cast<const void*>(m->Play),
                             reinterpret_cast<const void*>(m->Pause),         reinterpret_cast<const void*>(m->UnPause),
                             reinterpret_cast<const void*>(m->IsPaused),      reinterpret_cast<const void*>(m->Stop),
                             reinterpret_cast<const void*>(m->GetLength),     reinterpret_cast<const void*>(m->GetOutputTime),
                             reinterpret_cast<const void*>(m->SetOutputTime), reinterpret_cast<const void*>(m->SetVolume),
                             reinterpret_cast<const void*>(m->SetPan),        reinterpret_cast<const void*>(m->EQSet)};
  int set = 0;
  for (const void* callback : callbacks) set += callback != nullptr ? 1 : 0;
  std::printf("module callbacks set: %d of %d\n", set, static_cast<int>(sizeof callbacks / sizeof callbacks[0]));
}

// Waits until the decode thread waits for room, or the track has ended.
bool WaitForThread(Host* h) {
  return winamp2_host::WaitFor(
      [h] { return h->ended || g_output.stalledPolls.load() >= 3 || h->window.EndMessages() > h->endsSeen; });
}

bool Play(Host* h, const char* path) {
  g_output.allowed = 0;
  g_output.stopped = false;
  g_output.lateCalls = 0;
  const int opensBefore = g_output.opens.load();
  const int result = h->module->Play(path);
  h->playing = result == 0;
  h->ended = false;
  h->endsSeen = h->window.EndMessages();
  std::printf("play %s: %d\n", path, result);
  if (result != 0) {
    return Check(g_output.opens.load() == opensBefore || g_output.closed.load(),
                 "a failed Play leaves the output open");
  }
  std::printf("  output open: rate %d, channels %d, bits %d; volume %d\n", g_output.rate.load(),
              g_output.channels.load(), g_output.bits.load(), g_output.volume.load());
  std::printf("  visualisation: latency %d, rate %d; info rate %d, channels %d\n", g_calls.latency.load(),
              g_calls.visRate.load(), g_calls.infoRate.load(), g_calls.infoChannels.load());
  std::printf("  set info: %d kbps, %d kHz, channels %d\n", g_calls.kbps.load(), g_calls.rateKHz.load(),
              g_calls.stereo.load());
  std::printf("  length %d ms\n", h->module->GetLength());
  return Check(g_output.volume.load() == kKeepVolume, "the volume is kept (-666)");
}

bool Run(Host* h, int ms) {
  if (!h->playing) {
    std::printf("run %d: nothing plays\n", ms);
    return true;
  }
  const long long perSecond = g_output.BytesPerSecond();
  g_output.allowed += perSecond * ms / 1000;
  g_output.stalledPolls = 0;
  const bool waited = WaitForThread(h);
  const bool ended = h->window.EndMessages() > h->endsSeen;
  std::printf("run %d: %lld bytes taken%s\n", ms, g_output.taken.load(), ended ? ", the end" : "");
  h->endsSeen = h->window.EndMessages();
  h->ended = h->ended || ended;
  return Check(waited, "the decode thread waits for room or ends");
}

bool End(Host* h) {
  if (!h->playing) {
    std::printf("end: nothing plays\n");
    return true;
  }
  g_output.allowed = -1;
  const bool ended = h->ended || winamp2_host::WaitFor([h] { return h->window.EndMessages() > h->endsSeen; }, 120);
  h->endsSeen = h->window.EndMessages();
  h->ended = true;
  std::printf("end: %lld bytes taken, %d since the last flush\n", g_output.taken.load(),
              static_cast<int>(g_output.recorded.size()));
  return Check(ended, "the end of the track is posted to the main window");
}

bool Seek(Host* h, int ms) {
  const int flushes = g_output.flushes.load();
  // Ends posted so far are of the old position: the thread posts one per position.
  h->endsSeen = h->window.EndMessages();
  h->ended = false;
  h->module->SetOutputTime(ms);
  if (!h->playing) {
    std::printf("seek %d: nothing plays\n", ms);
    return true;
  }
  const bool flushed = winamp2_host::WaitFor([flushes] { return g_output.flushes.load() > flushes; });
  std::printf("seek %d: flush %d\n", ms, g_output.lastFlushMs.load());
  // Let the thread fill what room it has, so the output time is settled.
  g_output.stalledPolls = 0;
  WaitForThread(h);
  h->ended = h->window.EndMessages() > h->endsSeen;
  h->endsSeen = h->window.EndMessages();
  return Check(flushed, "a seek flushes the output") && Check(g_output.lastFlushMs.load() == ms, "the flush is at the seek");
}

bool Stop(Host* h) {
  h->module->Stop();
  g_output.stopped = true;
  const bool wasPlaying = h->playing;
  h->playing = false;
  // A thread left running would call the output again.
  winamp2_host::SleepMs(50);
  std::printf("stop: output %s, %d calls after Stop\n", g_output.closed.load() ? "closed" : "OPEN",
              g_output.lateCalls.load());
  return Check(g_output.closed.load(), "Stop closes the output") &&
         Check(g_output.lateCalls.load() == 0, "nothing calls the output after Stop") &&
         Check(!wasPlaying || g_calls.savsaDeInit.load() > 0, "Stop ends the visualisation");
}

void Info(Host* h, const char* path) {
  char title[kTitleBytes];
  std::memset(title, 'x', sizeof title);
  title[sizeof title - 1] = '\0';
  int length = -2;
  h->module->GetFileInfo(std::strcmp(path, "-") == 0 ? nullptr : path, title, &length);
  std::printf("info %s: \"%s\", %d ms\n", path, title, length);
}

bool WriteSettings(Host* h, const char* loops, const char* fade, const char* ignore) {
  const std::string text = std::string("[Quorvane]\r\nloops=") + loops + "\r\nfade=" + fade + "\r\nignore_loops=" + ignore + "\r\n";
  if (!WriteWholeFile(h->plugin.IniPath().c_str(), reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    return false;
  }
  h->plugin.Unload();
  h->module = h->plugin.Load(h->window.handle());
  std::printf("settings: loops %s, fade %s s, ignore loops %s\n", loops, fade, ignore);
  return h->module != nullptr;
}

int RunScript(Host* h, int count, char** words) {
  for (int i = 0; i < count; ++i) {
    const std::string command = words[i];
    const auto argument = [&](int n) -> const char* { return i + n < count ? words[i + n] : nullptr; };
    bool ok = true;
    int number = 0;
    if (command == "module") {
      PrintModule(h->module);
    } else if (command == "end") {
      ok = End(h);
    } else if (command == "stop") {
      ok = Stop(h);
    } else if (command == "pause" || command == "unpause") {
      const int pauses = g_output.pauses.load();
      if (command == "pause") {
        h->module->Pause();
      } else {
        h->module->UnPause();
      }
      std::printf("%s: paused %d, output paused %d\n", command.c_str(), h->module->IsPaused(), g_output.paused.load());
      ok = Check(!h->playing || g_output.pauses.load() == pauses + 1, "pausing reaches the output");
    } else if (command == "time") {
      std::printf("time: output %d ms, length %d ms\n", h->module->GetOutputTime(), h->module->GetLength());
    } else if (command == "null") {
      char title[kTitleBytes];
      int length = -2;
      h->module->GetFileInfo("", title, &length);
      std::printf("null: playing title \"%s\" %d ms; ours \"\" %d; play \"\" %d; play missing %d; length %d\n", title,
                  length, h->module->IsOurFile(""), h->module->Play(""), h->module->Play("missing.nwa"),
                  h->module->GetLength());
      h->module->Stop();
      h->module->Pause();
      h->module->UnPause();
      h->module->SetOutputTime(1000);
    } else if (command == "settings") {
      if (argument(3) == nullptr) {
        std::fprintf(stderr, "settings: three arguments\n");
        return 2;
      }
      ok = WriteSettings(h, argument(1), argument(2), argument(3));
      i += 3;
    } else {
      const char* value = argument(1);
      if (value == nullptr) {
        std::fprintf(stderr, "%s: argument missing\n", command.c_str());
        return 2;
      }
      ++i;
      const bool numeric = command == "run" || command == "seek" || command == "seekstop";
      if (numeric && !ParseNumber(value, &number)) {
        std::fprintf(stderr, "%s: not a number: %s\n", command.c_str(), value);
        return 2;
      }
      if (command == "ours") {
        std::printf("ours %s: %d\n", value, h->module->IsOurFile(value));
      } else if (command == "info") {
        Info(h, value);
      } else if (command == "play") {
        ok = Play(h, value);
      } else if (command == "run") {
        ok = Run(h, number);
      } else if (command == "seek") {
        ok = Seek(h, number);
      } else if (command == "seekstop") {
        h->module->SetOutputTime(number);
        ok = Stop(h);
      } else if (command == "dsp") {
        g_calls.dspActive = std::strcmp(value, "on") == 0;
        std::printf("dsp %s\n", value);
      } else if (command == "write") {
        ok = WriteWholeFile(value, g_output.recorded.data(), g_output.recorded.size());
        std::printf("write %s: %u bytes\n", value, static_cast<unsigned>(g_output.recorded.size()));
      } else {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
      }
    }
    if (!ok) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The output is compared byte for byte with the native run: no CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // A harness that hangs has printed what it did so far.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <plug-in> <command>...\n", argv[0]);
    return 2;
  }
  Host host;
  if (!host.plugin.Install(argv[1]) || (host.module = host.plugin.Load(host.window.handle())) == nullptr) {
    std::fprintf(stderr, "cannot load %s as a Winamp 2 input module\n", argv[1]);
    host.plugin.Remove();
    return 1;
  }
  int status = RunScript(&host, argc - 2, argv + 2);
  if (host.module != nullptr) {
    if (host.playing && !Stop(&host)) status = 1;
    std::printf("visualisation calls: %s; timestamps off the output's position: %d\n",
                g_calls.saData.load() == g_calls.vsaData.load() ? "as many spectrum as oscilloscope" : "UNEVEN",
                g_calls.visOffTime.load());
    if (g_output.oversized.load() != 0 || g_output.refused.load() != 0 || g_output.cutFrames.load() != 0 ||
        g_calls.visOffTime.load() != 0) {
      std::printf("CHECK FAILED: %d writes over 8192 bytes, %d over CanWrite, %d inside a frame, %d timestamps off\n",
                  g_output.oversized.load(), g_output.refused.load(), g_output.cutFrames.load(),
                  g_calls.visOffTime.load());
      status = 1;
    }
  }
  host.plugin.Remove();
  std::fflush(stdout);
  return status;
}
