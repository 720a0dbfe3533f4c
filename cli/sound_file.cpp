// Opening sound files through the decoder core, naming their containers, and
// the lines of `info`.
#include "cli/sound_file.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <nlohmann/json.hpp>

#include "cli/file_kinds.h"
#include "cli/platform.h"
#include "core/decoder.h"
#include "core/game_loop.h"
#include "core/stream_refs.h"
#include "loopfade/loopfade.h"

namespace {

// The stdio buffer of a sound file. Codecs read 4 KiB at a time or less, and
// NWA seeks to every block: a large buffer serves both from few reads.
constexpr size_t kReadBufferSize = 1 << 16;
// A file up to this size is read whole, in one call, and decoded from memory:
// the probe's checks and the codecs' seeks then cost no system calls. The
// voice files of a game are a few kilobytes each.
constexpr size_t kWholeFileLimit = 4u << 20;

// A SoundStream over a stdio file, or over the file's bytes held in memory
// (`bytes` not null; `file` null).
struct FileStream {
  SoundStream base;
  int refs;
  FILE* file;
  uint32_t size;
  std::string name;
  std::unique_ptr<char[]> buffer;  // file's stdio buffer, freed after fclose
  std::unique_ptr<uint8_t[]> ownBytes;  // where the thread's buffer was taken
  const uint8_t* bytes;
  uint32_t position;
  bool* lent;  // the thread's buffer that `bytes` is in, given back on destruction
};

FileStream* AsFile(SoundStream* s) { return reinterpret_cast<FileStream*>(s); }

void DestroyFile(FileStream* f) {
  if (f->file != nullptr) fclose(f->file);
  if (f->lent != nullptr) *f->lent = false;
  delete f;
}

using FileRefs = StreamRefs<FileStream, DestroyFile>;

uint32_t FileGetSize(SoundStream* s) { return AsFile(s)->size; }

uint32_t FileRead(SoundStream* s, void* buffer, uint32_t count) {
  FileStream* f = AsFile(s);
  if (f->file != nullptr) return static_cast<uint32_t>(fread(buffer, 1, count, f->file));
  const uint32_t left = f->position < f->size ? f->size - f->position : 0;
  const uint32_t got = count < left ? count : left;
  if (got == 0) return 0;
  memcpy(buffer, f->bytes + f->position, got);
  f->position += got;
  return got;
}

void FileSeek(SoundStream* s, uint32_t offset) {
  FileStream* f = AsFile(s);
  if (f->file != nullptr) {
    fseeko(f->file, static_cast<off_t>(offset), SEEK_SET);
  } else {
    f->position = offset;
  }
}

const char* FileGetName(SoundStream* s) { return AsFile(s)->name.c_str(); }

constexpr SoundStreamOps kFileStreamOps = {FileRefs::AddRef, FileRefs::Release, FileGetSize, FileRead, FileSeek,
                                           FileGetName};

// The bytes of the small files a thread opens, one after another: one
// allocation for a whole batch. A second sound open on the same thread at
// once (none is today) gets a block of its own.
struct WholeFileBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
  bool lent = false;
};
thread_local WholeFileBuffer wholeFileBuffer;

// Reads all `size` bytes of `fd` from its start into the thread's buffer;
// false (nothing lent) when they cannot be read.
bool ReadWhole(int fd, size_t size, const uint8_t** bytes, bool** lent, std::unique_ptr<uint8_t[]>* own) {
  WholeFileBuffer& held = wholeFileBuffer;
  uint8_t* at = nullptr;
  if (!held.lent) {
    if (held.capacity < size) {
      held.bytes.reset(new uint8_t[size]);
      held.capacity = size;
    }
    at = held.bytes.get();
  } else {
    own->reset(new uint8_t[size]);
    at = own->get();
  }
  for (size_t done = 0; done < size;) {
    const int64_t got = ReadAt(fd, at + done, size - done, done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  *bytes = at;
  if (at == held.bytes.get()) {
    held.lent = true;
    *lent = &held.lent;
  }
  return true;
}

// The folder of a path (up to its last '/', or empty), as the core's
// ApplyGameLoop finds it.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Gameexe.ini and NWAINFO.INI of each folder, read once for a whole batch
// (the core's ApplyGameLoop would look for their six spellings beside every
// NWA file). The same rules: the first spelling that reads, up to
// kGameLoopFileLimit bytes, not empty.
class GameLoopFiles {
 public:
  void Apply(Decoder* dec, const std::string& soundPath) {
    if (GetLoopFrames(dec) != 0 || strcmp(GetContainer(dec)->family, "nwa") != 0) return;
    const std::string path = soundPath.compare(0, 7, "file://") == 0 ? soundPath.substr(7) : soundPath;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = folders_.find(FolderOf(path));
    if (found == folders_.end()) {
      static constexpr const char* kGameexeNames[] = {"Gameexe.ini", "GAMEEXE.INI", "gameexe.ini"};
      static constexpr const char* kNwaInfoNames[] = {"NWAINFO.INI", "nwainfo.ini", "NwaInfo.ini"};
      const std::string folder = FolderOf(path);
      Texts texts;
      texts.gameexe = ReadFirst(folder, kGameexeNames, &texts.hasGameexe);
      texts.nwaInfo = ReadFirst(folder, kNwaInfoNames, &texts.hasNwaInfo);
      found = folders_.emplace(folder, std::move(texts)).first;
    }
    const Texts& t = found->second;
    ApplyGameLoopFromText(dec, t.hasGameexe ? t.gameexe.data() : nullptr, static_cast<uint32_t>(t.gameexe.size()),
                          t.hasNwaInfo ? t.nwaInfo.data() : nullptr, static_cast<uint32_t>(t.nwaInfo.size()));
  }

 private:
  struct Texts {
    std::string gameexe, nwaInfo;
    bool hasGameexe = false, hasNwaInfo = false;
  };

  static std::string ReadFirst(const std::string& folder, const char* const (&names)[3], bool* found) {
    for (const char* name : names) {
      const int fd = OpenForReading(folder + name);
      if (fd < 0) continue;
      FileFacts info;
      std::string text;
      bool ok = StatDescriptor(fd, &info) && info.regular && info.size > 0 && info.size <= kGameLoopFileLimit;
      if (ok) {
        text.resize(static_cast<size_t>(info.size));
        for (size_t done = 0; ok && done < text.size();) {
          const int64_t got = ReadAt(fd, &text[done], text.size() - done, done);
          ok = got > 0 || (got < 0 && errno == EINTR);
          if (got > 0) done += static_cast<size_t>(got);
        }
      }
      CloseDescriptor(fd);
      if (ok) {
        *found = true;
        return text;
      }
    }
    return "";
  }

  std::mutex lock_;
  std::map<std::string, Texts> folders_;
};

GameLoopFiles gameLoopFiles;

// Whether the file's name ends in one of the extensions such files go by.
bool HasExtensionOf(const std::string& path, const ContainerInfo& container) {
  const size_t slash = path.find_last_of(kPathSeparators);
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  for (const char* const* ext = container.extensions; *ext != nullptr; ++ext) {
    if (strcasecmp(path.c_str() + dot + 1, *ext) == 0) return true;
  }
  return false;
}

// Why a file is not decoded: what the container that recognised it says,
// else what it is when that can be told, else that nothing recognises it
// (and, where the decoder took it only as headerless OKI ADPCM, that --oki
// would read it so).
std::string RefusalText(const std::string& readable, const OpenRefusal* refusal, bool okiFallback) {
  if (refusal != nullptr && refusal->container != nullptr) return refusal->reason;
  const std::string seems = RecogniseNonSound(readable);
  if (!seems.empty()) return seems;
  return okiFallback ? "not a recognised sound file (--oki reads it as headerless OKI ADPCM)"
                     : "not a recognised sound file";
}

}  // namespace

bool OpenSound(const std::string& path, const SoundPolicy& policy, OpenedSound* sound, Report* report) {
  const int fd = OpenForReading(ReadablePath(path));
  FileFacts info;
  if (fd < 0 || !StatDescriptor(fd, &info)) {
    report->Error(path, std::string("cannot open: ") + strerror(errno));
    if (fd >= 0) CloseDescriptor(fd);
    return false;
  }
  if (info.directory) {
    CloseDescriptor(fd);
    report->Error(path, "is a directory");
    return false;
  }
  FileStream* stream = new FileStream{{&kFileStreamOps}, 1, nullptr, 0, path, nullptr, nullptr, nullptr, 0, nullptr};
  if (info.regular && info.size <= kWholeFileLimit &&
      ReadWhole(fd, static_cast<size_t>(info.size), &stream->bytes, &stream->lent, &stream->ownBytes)) {
    CloseDescriptor(fd);
    stream->size = static_cast<uint32_t>(info.size);
  } else {
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
      report->Error(path, std::string("cannot open: ") + strerror(errno));
      CloseDescriptor(fd);
      delete stream;
      return false;
    }
    stream->file = file;
    stream->buffer.reset(new char[kReadBufferSize]);
    setvbuf(file, stream->buffer.get(), _IOFBF, kReadBufferSize);
    fseeko(file, 0, SEEK_END);
    const off_t end = ftello(file);
    if (end < 0) {
      report->Error(path, "cannot read: not a regular file");
      DestroyFile(stream);
      return false;
    }
    stream->size = static_cast<uint64_t>(end) > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
  }
  OpenRefusal refusal;
  Decoder* dec = OpenDecoderExplained(&stream->base, &refusal);
  FileRefs::Release(&stream->base);  // the decoder holds its own reference
  if (dec == nullptr) {
    report->Error(path, RefusalText(ReadablePath(path), &refusal, false));
    return false;
  }
  gameLoopFiles.Apply(dec, ReadablePath(path));
  const ContainerInfo* container = GetContainer(dec);
  const bool oki = container->assumed;
  if (oki && !policy.acceptOki && !HasExtensionOf(path, *container)) {
    CloseDecoder(dec);
    report->Error(path, RefusalText(ReadablePath(path), nullptr, true));
    return false;
  }
  sound->decoder = dec;
  sound->assumed = oki;
  sound->container = container->name;
  return true;
}

void CloseSound(OpenedSound* sound) {
  CloseDecoder(sound->decoder);
  sound->decoder = nullptr;
}

std::string MissingDataWarning(const Decoder* dec, uint32_t decodable) {
  const uint32_t total = GetTotalFrames(dec);
  const uint32_t held = std::min(decodable, GetDataFrames(dec));
  if (held >= total) return "";
  // A codec that decodes the whole sound at open plays what is missing as silence.
  const bool silence = decodable > held;
  std::string text = "its data end before the header says: " + std::to_string(held) + " of " +
                     std::to_string(total) + (silence ? " frames are in the file" : " frames decode");
  if (GetSampleRate(dec) != 0) {
    const uint64_t rate = GetSampleRate(dec);
    const uint64_t missing = (uint64_t{total - held} * 1000 + rate / 2) / rate;
    text += " (" + std::to_string(missing) + " ms missing)";
  }
  return text + (silence ? ", the rest decodes as silence" : "");
}

std::string ExcessDataWarning(const Decoder* dec) {
  if (!HasDataPastLength(dec)) return "";
  return "its data hold more than the header says: the sound ends at the header's " +
         std::to_string(GetTotalFrames(dec)) + " frames";
}

std::string DescribeSound(const std::string& path, const OpenedSound& sound, bool json) {
  Decoder* dec = sound.decoder;
  const uint32_t loopFrames = GetLoopFrames(dec);
  const uint32_t statedFrames = GetTotalFrames(dec);
  const uint32_t totalFrames = sound.decodableFrames;
  const bool cut = totalFrames < statedFrames;
  // A loop is always the end of the sound; no loop shows as 0 to 0.
  const uint32_t loopStart = loopFrames != 0 ? statedFrames - loopFrames : 0;
  const uint32_t loopEnd = loopFrames != 0 ? statedFrames : 0;
  // Milliseconds are unknown (-1) without a sample rate.
  const uint32_t rate = GetSampleRate(dec);
  const int64_t lengthMs = rate != 0 ? static_cast<int64_t>((uint64_t{totalFrames} * 1000 + rate / 2) / rate) : -1;
  const int64_t loopMs = rate != 0 ? GetLoopMs(dec) : -1;
  const int64_t bitRate = rate != 0 ? GetBitRate(dec) : -1;
  // The length that the player components report: 2 loops and a 5 s fade;
  // a sound cut short ends where its data end.
  int64_t playMs = lengthMs;
  if (rate != 0 && !cut) {
    if (LoopFade* fade = CreateLoopFade(dec)) {
      playMs = GetLoopFadeLengthMs(fade);
      DestroyLoopFade(fade);
    }
  }
  const char* codecName = GetCodecName(GetCodecId(dec));
  const std::string codec = codecName != nullptr ? codecName : "unknown";
  if (json) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["container"] = sound.container;
    j["assumed"] = sound.assumed;
    j["codec"] = codec;
    j["sampleRate"] = rate;
    j["channels"] = GetChannels(dec);
    j["bitsPerSample"] = GetBitsPerSample(dec);
    j["blockAlign"] = GetBlockAlign(dec);
    j["totalFrames"] = totalFrames;
    j["statedFrames"] = statedFrames;
    j["loopFrames"] = loopFrames;
    j["loopStart"] = loopStart;
    j["loopEnd"] = loopEnd;
    j["loopSource"] = GetLoopSourceName(GetLoopSource(dec));
    j["lengthMs"] = lengthMs;
    j["loopMs"] = loopMs;
    j["playMs"] = playMs;
    j["bitRate"] = bitRate;
    // Names are bytes from the command line: replace what is not UTF-8 rather than fail.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::string loop = "no loop";
  if (loopFrames != 0) {
    loop = "loop " + std::to_string(loopFrames) + " frames (" + std::to_string(loopStart) + " to " +
           std::to_string(loopEnd) + (rate != 0 ? ", " + std::to_string(loopMs) + " ms" : "") +
           (GetLoopSource(dec) != kLoopFromContainer ? std::string(", from ") + GetLoopSourceName(GetLoopSource(dec)) : "") +
           ")";
  }
  const std::string length = rate != 0 ? std::to_string(lengthMs) + " ms" : "length unknown";
  const std::string bits = rate != 0 ? std::to_string(bitRate) + " bit/s" : "bit rate unknown";
  char format[160];
  snprintf(format, sizeof format, "%u Hz, %u ch, %u bit, block align %u", rate, GetChannels(dec),
           GetBitsPerSample(dec), GetBlockAlign(dec));
  return path + ": " + sound.container + (sound.assumed ? " (assumed)" : "") + ", " + codec + ", " + format + ", " +
         std::to_string(totalFrames) + " frames (" + length + "), " + loop + ", " + bits + "\n";
}
