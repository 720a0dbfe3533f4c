// Opening sound files through the decoder core, naming their containers, and
// the lines of `info`.
#include "cli/sound_file.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <nlohmann/json.hpp>

#include "cli/file_kinds.h"
#include "core/decoder.h"
#include "loopfade/loopfade.h"

namespace {

// The stdio buffer of a sound file. Codecs read 4 KiB at a time or less, and
// NWA seeks to every block: a large buffer serves both from few reads.
constexpr size_t kReadBufferSize = 1 << 16;

// A SoundStream over a stdio file.
struct FileStream {
  SoundStream base;
  int refs;
  FILE* file;
  uint32_t size;
  std::string name;
  std::unique_ptr<char[]> buffer;  // file's stdio buffer, freed after fclose
};

FileStream* AsFile(SoundStream* s) { return reinterpret_cast<FileStream*>(s); }

SoundStream* FileAddRef(SoundStream* s) {
  ++AsFile(s)->refs;
  return s;
}

void FileRelease(SoundStream* s) {
  FileStream* f = AsFile(s);
  if (--f->refs == 0) {
    fclose(f->file);
    delete f;
  }
}

uint32_t FileGetSize(SoundStream* s) { return AsFile(s)->size; }

uint32_t FileRead(SoundStream* s, void* buffer, uint32_t count) {
  return static_cast<uint32_t>(fread(buffer, 1, count, AsFile(s)->file));
}

void FileSeek(SoundStream* s, uint32_t offset) { fseeko(AsFile(s)->file, static_cast<off_t>(offset), SEEK_SET); }

const char* FileGetName(SoundStream* s) { return AsFile(s)->name.c_str(); }

constexpr SoundStreamOps kFileStreamOps = {FileAddRef, FileRelease, FileGetSize, FileRead, FileSeek, FileGetName};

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

// Why a file is not decoded: what it is when that can be told, else that
// nothing recognises it (and, where the decoder took it only as headerless
// OKI ADPCM, that --oki would read it so).
std::string RefusalText(const std::string& readable, bool okiFallback) {
  uint8_t head[kRecogniseHeadBytes] = {};
  uint32_t got = 0;
  uint64_t size = 0;
  if (FILE* file = OpenFileForReading(readable)) {
    got = static_cast<uint32_t>(fread(head, 1, sizeof head, file));
    if (fseeko(file, 0, SEEK_END) == 0) size = static_cast<uint64_t>(ftello(file));
    fclose(file);
  }
  const std::string seems = RecogniseNonSound(readable, head, got, size);
  if (!seems.empty()) return seems;
  return okiFallback ? "not a recognised sound file (--oki reads it as headerless OKI ADPCM)"
                     : "not a recognised sound file";
}

}  // namespace

bool OpenSound(const std::string& path, const SoundPolicy& policy, OpenedSound* sound, Report* report) {
  if (!CheckInputFile(path, report)) return false;
  FILE* file = OpenFileForReading(ReadablePath(path));
  if (file == nullptr) {
    report->Error(path, std::string("cannot open: ") + strerror(errno));
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
  setvbuf(file, buffer.get(), _IOFBF, kReadBufferSize);
  fseeko(file, 0, SEEK_END);
  const off_t end = ftello(file);
  if (end < 0) {
    report->Error(path, "cannot read: not a regular file");
    fclose(file);
    return false;
  }
  FileStream* stream = new FileStream{{&kFileStreamOps}, 1, file, 0, path, std::move(buffer)};
  stream->size = static_cast<uint64_t>(end) > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
  Decoder* dec = OpenDecoder(&stream->base);
  FileRelease(&stream->base);  // the decoder holds its own reference
  if (dec == nullptr) {
    report->Error(path, RefusalText(ReadablePath(path), false));
    return false;
  }
  const ContainerInfo* container = GetContainer(dec);
  const bool oki = container->assumed;
  if (oki && !policy.acceptOki && !HasExtensionOf(path, *container)) {
    CloseDecoder(dec);
    report->Error(path, RefusalText(ReadablePath(path), true));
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

uint32_t CountDecodableFrames(Decoder* dec) {
  const uint32_t total = GetTotalFrames(dec);
  const uint32_t blockAlign = GetBlockAlign(dec);
  // Frames a render call may take without a buffer beyond 4 MiB, at least one.
  const uint32_t step = blockAlign > (4u << 20) / 1024 ? 1 : 1024;
  std::vector<uint8_t> scratch(static_cast<size_t>(step) * blockAlign);
  SetLoopEnabled(dec, 0);
  uint32_t frames = 0;
  for (;;) {
    const uint32_t got = RenderFrames(dec, scratch.data(), step);
    frames += got;
    if (got < step || frames >= total) break;
  }
  SeekToFrame(dec, 0);
  return frames < total ? frames : total;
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
           std::to_string(loopEnd) + (rate != 0 ? ", " + std::to_string(loopMs) + " ms)" : ")");
  }
  const std::string length = rate != 0 ? std::to_string(lengthMs) + " ms" : "length unknown";
  const std::string bits = rate != 0 ? std::to_string(bitRate) + " bit/s" : "bit rate unknown";
  char format[160];
  snprintf(format, sizeof format, "%u Hz, %u ch, %u bit, block align %u", rate, GetChannels(dec),
           GetBitsPerSample(dec), GetBlockAlign(dec));
  return path + ": " + sound.container + (sound.assumed ? " (assumed)" : "") + ", " + codec + ", " + format + ", " +
         std::to_string(totalFrames) + " frames (" + length + "), " + loop + ", " + bits + "\n";
}
