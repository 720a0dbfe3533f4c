// A stand-in for the Winamp 3 player: loads a converter component by path,
// registers it through its exports, and runs a script of host calls.
//
//   wasabi_host <component> <command>...
//
//   component     print what the component registered: name, GUID, file
//                 types, its setting, its service and the converter's answers
//   can NAME      can-convert-from for a file name
//   info FILE     get infos on a fresh converter: the result and the reports
//   open FILE     a new playback of FILE (the previous one is given back)
//   play N        process data N times, or to the end for 0, keeping the PCM
//   seek MS       the seek notification through the converter's core callback
//   set TEXT      the "loop count" setting, through the configuration item
//   write FILE    write the PCM of every chunk so far to FILE
//   close         give the playback's converter back to the factory
//   threads N FILE
//                 as a player with several playlists and a preferences page:
//                 N threads at once each get and give back converters in
//                 bursts, ask infos, play FILE to the end on converters of
//                 their own and give them back, while one more
//                 sets the loop count (to the value it has); each playback
//                 must equal a lone one. Then N playbacks each seeked from
//                 another thread while they play, then seeked to 0 and
//                 played again: as long as the lone playback
//
// The same source builds natively (dlopen) and for Windows (LoadLibraryA), and
// prints the same bytes in both: no address or handle is printed.
#include "tools/hosts/wasabi/wasabi_host.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/hosts/harness_files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using wasabi_host::Chunk;
using wasabi_host::Host;
using wasabi_host::MediaInfo;
using wasabi_host::Playback;
using wasabi_host::Send;

// A runaway converter is cut off after this many chunks (about 20 minutes of
// 44.1 kHz 16-bit stereo).
constexpr int kMaxChunks = 1 << 16;
constexpr size_t kMaxChunkBytes = 4096;

const char* Text(const char* text) { return text != nullptr ? text : "(null)"; }

void PrintComponent(Host* host) {
  const wasabi_host::Guid none = {};
  const wasabi_host::Guid guid = Send<wasabi_host::Guid>(host->component(), wasabi_host::kGetGuid, none);
  std::printf("version %u\n", host->version());
  std::printf("component \"%s\" %s\n", Text(Send<const char*>(host->component(), wasabi_host::kGetName, nullptr)),
              wasabi_host::GuidText(guid).c_str());
  for (const std::string& extension : host->api().extensions) std::printf("file type %s\n", extension.c_str());
  for (void* item : host->api().cfgItems) {
    const int count = Send<int>(item, wasabi_host::kCfgNumAttributes, 0);
    std::printf("setting item \"%s\", %d attribute%s, the component's own: %s\n",
                Text(Send<const char*>(item, wasabi_host::kCfgName, nullptr)), count, count == 1 ? "" : "s",
                item == host->CfgItem() ? "yes" : "no");
    for (int i = 0; i < count; ++i) {
      const char* name = Send<const char*>(item, wasabi_host::kCfgEnumAttribute, nullptr, i);
      std::printf("  \"%s\": type 0x%08X, group \"%s\", value \"%s\"\n", Text(name),
                  static_cast<unsigned>(Send<int>(item, wasabi_host::kCfgAttributeType, 0, name)),
                  Text(Send<const char*>(item, wasabi_host::kCfgAttributeGroup, nullptr, name)),
                  host->LoopCount().c_str());
    }
  }
  for (void* service : host->api().services) {
    std::printf("service 0x%08X \"%s\" %s\n", static_cast<unsigned>(Send<uint32_t>(service, wasabi_host::kServiceType, 0)),
                Text(Send<const char*>(service, wasabi_host::kServiceName, nullptr)),
                wasabi_host::GuidText(Send<wasabi_host::Guid>(service, wasabi_host::kServiceGuid, none)).c_str());
  }
  void* converter = host->NewConverter();
  std::printf("converter to \"%s\", position %d, latency %d, core callback %s\n",
              Text(Send<const char*>(converter, wasabi_host::kGetConverterTo, nullptr)),
              Send<int>(converter, wasabi_host::kGetPosition, 0), Send<int>(converter, wasabi_host::kGetLatency, -1),
              Send<void*>(converter, wasabi_host::kGetCoreCallback, nullptr) != nullptr ? "yes" : "none");
  std::printf("released %d, locks %d\n", host->ReleaseConverter(converter), host->api().locks);
}

bool PrintInfo(Host* host, const char* name) {
  wasabi_host::FileReader reader;
  reader.table = &wasabi_host::kFileReaderTable;
  if (!ReadWholeFile(name, &reader.bytes)) {
    std::fprintf(stderr, "info %s: cannot read\n", name);
    return false;
  }
  MediaInfo info;
  info.table = &wasabi_host::kMediaInfoTable;
  info.filename = name;
  info.reader = &reader;
  const int result = host->GetInfos(&info);
  std::printf("info %s: %d", name, result);
  if (info.hasLength) std::printf(", length %d ms", info.length);
  if (info.hasTitle) std::printf(", title \"%s\"", info.title.c_str());
  if (info.hasInfo) std::printf(", description \"%s\"", info.info.c_str());
  if (!info.hasLength && !info.hasTitle && !info.hasInfo) std::printf(", nothing reported");
  std::printf("\n");
  return true;
}

struct Session {
  Host host;
  std::unique_ptr<Playback> playback;
  std::vector<uint8_t> pcm;
  std::vector<std::pair<std::string, int>> lastInfos;
};

// Chunks until the converter says the stream ended, or `limit` of them.
bool Play(Session* s, int limit) {
  if (s->playback == nullptr) {
    std::printf("play: nothing open\n");
    return true;
  }
  int chunks = 0;
  size_t bytes = 0;
  int result = 1;
  bool sound = true;
  while (result == 1 && (limit == 0 ? chunks < kMaxChunks : chunks < limit)) {
    const Chunk chunk = s->playback->Next();
    result = chunk.result;
    if (!chunk.delivered) break;
    ++chunks;
    bytes += chunk.data.size();
    s->pcm.insert(s->pcm.end(), chunk.data.begin(), chunk.data.end());
    if (chunk.infos != s->lastInfos) {
      std::printf("  chunk %d: \"%s\"", chunks, chunk.type.c_str());
      for (const auto& info : chunk.infos) std::printf(" %s %d", info.first.c_str(), info.second);
      std::printf("\n");
      s->lastInfos = chunk.infos;
    }
    // Whole frames of the format it names, never more than one chunk buffer.
    int frameBytes = 0;
    if (chunk.infos.size() == 3) frameBytes = chunk.infos[1].second / 8 * chunk.infos[2].second;
    if (chunk.type != "PCM" || chunk.data.empty() || chunk.data.size() > kMaxChunkBytes || frameBytes <= 0 ||
        chunk.data.size() % static_cast<size_t>(frameBytes) != 0) {
      sound = false;
    }
  }
  std::printf("play %d: %d chunks, %u bytes, last result %d%s\n", limit, chunks, static_cast<unsigned>(bytes), result,
              sound ? "" : ", A CHUNK WAS MALFORMED");
  return sound;
}

// Chunks of `playback` to its end (at most kMaxChunks), appended to *pcm.
void PlayToEnd(Playback* playback, std::vector<uint8_t>* pcm) {
  for (int chunks = 0; chunks < kMaxChunks; ++chunks) {
    const Chunk chunk = playback->Next();
    if (chunk.delivered) pcm->insert(pcm->end(), chunk.data.begin(), chunk.data.end());
    if (chunk.result != 1 || !chunk.delivered) return;
  }
}

constexpr int kThreadRounds = 3;
constexpr int kChunksWhileSeeking = 400;
constexpr int kGetReleaseBurst = 2000;

bool Threads(Session* s, int count, const char* name) {
  std::vector<uint8_t> bytes;
  if (count < 1 || count > 64 || !ReadWholeFile(name, &bytes)) {
    std::fprintf(stderr, "threads %d %s: cannot run\n", count, name);
    return false;
  }
  std::vector<uint8_t> lone;
  {
    Playback playback(&s->host, name, bytes);
    PlayToEnd(&playback, &lone);
  }
  const std::string setting = s->host.LoopCount();
  host_threads::Lock lock;
  int differing = 0;
  int playbacks = 0;
  bool started = host_threads::RunAtOnce(count + 1, [&](int thread) {
    if (thread == count) {
      // The preferences page, storing the setting again and again.
      for (int k = 0; k < kThreadRounds * 16; ++k) {
        s->host.SetLoopCount(setting.c_str());
        host_threads::Pause();
      }
      return;
    }
    for (int round = 0; round < kThreadRounds; ++round) {
      // Converters got and given back in a burst, as a playlist being scanned.
      int lost = 0;
      for (int k = 0; k < kGetReleaseBurst; ++k) {
        void* converter = s->host.NewConverter();
        if (converter == nullptr || s->host.ReleaseConverter(converter) != 1) ++lost;
      }
      wasabi_host::FileReader reader;
      reader.table = &wasabi_host::kFileReaderTable;
      reader.bytes = bytes;
      MediaInfo info;
      info.table = &wasabi_host::kMediaInfoTable;
      info.filename = name;
      info.reader = &reader;
      s->host.GetInfos(&info);
      Playback playback(&s->host, name, bytes);
      std::vector<uint8_t> pcm;
      PlayToEnd(&playback, &pcm);
      host_threads::Guard guard(lock);
      ++playbacks;
      if (pcm != lone || lost != 0) ++differing;
    }
  });
  std::printf("threads %d %s: lone playback %u bytes; %d playbacks on %d threads, %d differ\n", count, name,
              static_cast<unsigned>(lone.size()), playbacks, count, differing);
  bool ok = started && differing == 0 && playbacks == count * kThreadRounds;
  // Seek notifications from another thread while the playback thread makes chunks.
  std::vector<std::unique_ptr<Playback>> seeked;
  for (int i = 0; i < count; ++i) seeked.emplace_back(new Playback(&s->host, name, bytes));
  std::vector<std::atomic<bool>> playing(static_cast<size_t>(count));
  for (std::atomic<bool>& flag : playing) flag = true;
  started = host_threads::RunAtOnce(2 * count, [&](int thread) {
    const size_t pair = static_cast<size_t>(thread / 2);
    Playback* playback = seeked[pair].get();
    if (thread % 2 == 0) {
      // The playback thread asks on past the end, as seeks bring it back.
      for (int k = 0; k < kChunksWhileSeeking; ++k) playback->Next();
      playing[pair] = false;
      return;
    }
    for (int k = 0; playing[pair]; ++k) {
      playback->Seek((k * 37) % 1000);
      host_threads::Pause();
    }
  }) && started;
  // Then from the start again, the whole length. (Not the same bytes: a
  // codec may carry its history across a seek.)
  int wrong = 0;
  for (const std::unique_ptr<Playback>& playback : seeked) {
    playback->Seek(0);
    std::vector<uint8_t> pcm;
    PlayToEnd(playback.get(), &pcm);
    if (pcm.size() != lone.size()) ++wrong;
  }
  std::printf("threads %d %s: %d playbacks seeked from other threads, then from 0: %d of another length\n", count,
              name, count, wrong);
  ok = ok && started && wrong == 0;
  if (!ok) std::printf("CHECK FAILED: playbacks on several threads differ from a lone one\n");
  return ok;
}

bool Write(const Session* s, const char* path) {
  if (!WriteWholeFile(path, s->pcm.data(), s->pcm.size())) {
    std::fprintf(stderr, "write %s: cannot write\n", path);
    return false;
  }
  std::printf("write %s: %u bytes\n", path, static_cast<unsigned>(s->pcm.size()));
  return true;
}

bool ParseInt(const char* text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < -0x7FFFFFFFL || parsed > 0x7FFFFFFFL) return false;
  *value = static_cast<int>(parsed);
  return true;
}

int RunScript(Session* s, int count, char** words) {
  for (int i = 0; i < count; ++i) {
    const std::string command = words[i];
    if (command == "component") {
      PrintComponent(&s->host);
      continue;
    }
    if (command == "close") {
      s->playback.reset();
      std::printf("close\n");
      continue;
    }
    if (i + 1 >= count) {
      std::fprintf(stderr, "%s: argument missing\n", command.c_str());
      return 2;
    }
    const char* argument = words[++i];
    int number = 0;
    if ((command == "play" || command == "seek" || command == "threads") && !ParseInt(argument, &number)) {
      std::fprintf(stderr, "%s: not a number: %s\n", command.c_str(), argument);
      return 2;
    }
    bool ok = true;
    if (command == "can") {
      std::printf("can convert %s: %d\n", argument, s->host.CanConvert(argument));
    } else if (command == "info") {
      ok = PrintInfo(&s->host, argument);
    } else if (command == "open") {
      std::vector<uint8_t> bytes;
      if (!ReadWholeFile(argument, &bytes)) {
        std::fprintf(stderr, "open %s: cannot read\n", argument);
        return 1;
      }
      s->playback.reset();
      s->playback.reset(new Playback(&s->host, argument, std::move(bytes)));
      s->lastInfos.clear();
      std::printf("open %s: %s\n", argument, s->playback->ok() ? "converter" : "NO CONVERTER");
      ok = s->playback->ok();
    } else if (command == "play") {
      ok = Play(s, number);
    } else if (command == "seek") {
      const int answer = s->playback != nullptr ? s->playback->Seek(number) : -1;
      std::printf("seek %d: %d\n", number, answer);
    } else if (command == "set") {
      const int result = s->host.SetLoopCount(argument);
      std::printf("set loop count \"%s\": %d, now \"%s\", stored \"%s\"\n", argument, result,
                  s->host.LoopCount().c_str(), s->host.api().privateStrings["loop count"].c_str());
    } else if (command == "write") {
      ok = Write(s, argument);
    } else if (command == "threads") {
      if (i + 1 >= count) {
        std::fprintf(stderr, "threads: file missing\n");
        return 2;
      }
      ok = Threads(s, number, words[++i]);
    } else {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 2;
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
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <component> <command>...\n", argv[0]);
    return 2;
  }
  Session session;
  std::string error;
  if (!session.host.Load(argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int status = RunScript(&session, argc - 2, argv + 2);
  session.playback.reset();
  session.host.Unload();
  std::fflush(stdout);
  return status;
}
