// Opening sound files through the decoder core, naming their containers, and
// the lines of `info`.
#include "cli/sound_file.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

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
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  for (const char* const* ext = container.extensions; *ext != nullptr; ++ext) {
    if (strcasecmp(path.c_str() + dot + 1, *ext) == 0) return true;
  }
  return false;
}

}  // namespace

bool OpenSound(const std::string& path, const SoundPolicy& policy, OpenedSound* sound, Report* report) {
  if (!CheckInputFile(path, report)) return false;
  FILE* file = fopen(path.c_str(), "rb");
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
    report->Error(path, "not a recognised sound file");
    return false;
  }
  const ContainerInfo* container = GetContainer(dec);
  const bool oki = container->assumed;
  if (oki && !policy.acceptOki && !HasExtensionOf(path, *container)) {
    CloseDecoder(dec);
    report->Error(path, "not a recognised sound file (--oki reads it as headerless OKI ADPCM)");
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

std::string DescribeSound(const std::string& path, const OpenedSound& sound, bool json) {
  Decoder* dec = sound.decoder;
  const uint32_t loopFrames = GetLoopFrames(dec);
  const uint32_t totalFrames = GetTotalFrames(dec);
  // A loop is always the end of the sound; no loop shows as 0 to 0.
  const uint32_t loopStart = loopFrames != 0 ? totalFrames - loopFrames : 0;
  const uint32_t loopEnd = loopFrames != 0 ? totalFrames : 0;
  // The length that the player components report: 2 loops and a 5 s fade.
  uint32_t playMs = static_cast<uint32_t>(GetLengthMs(dec));
  if (LoopFade* fade = CreateLoopFade(dec)) {
    playMs = GetLoopFadeLengthMs(fade);
    DestroyLoopFade(fade);
  }
  const char* codecName = GetCodecName(GetCodecId(dec));
  const std::string codec = codecName != nullptr ? codecName : "unknown";
  if (json) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["container"] = sound.container;
    j["assumed"] = sound.assumed;
    j["codec"] = codec;
    j["sampleRate"] = GetSampleRate(dec);
    j["channels"] = GetChannels(dec);
    j["bitsPerSample"] = GetBitsPerSample(dec);
    j["blockAlign"] = GetBlockAlign(dec);
    j["totalFrames"] = totalFrames;
    j["loopFrames"] = loopFrames;
    j["loopStart"] = loopStart;
    j["loopEnd"] = loopEnd;
    j["lengthMs"] = GetLengthMs(dec);
    j["loopMs"] = GetLoopMs(dec);
    j["playMs"] = playMs;
    j["bitRate"] = GetBitRate(dec);
    // Names are bytes from the command line: replace what is not UTF-8 rather than fail.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  char loop[96] = "no loop";
  if (loopFrames != 0) {
    snprintf(loop, sizeof loop, "loop %u frames (%u to %u, %d ms)", loopFrames, loopStart, loopEnd, GetLoopMs(dec));
  }
  char line[512];
  snprintf(line, sizeof line, ": %s%s, %s, %u Hz, %u ch, %u bit, block align %u, %u frames (%d ms), %s, %d bit/s\n",
           sound.container.c_str(), sound.assumed ? " (assumed)" : "", codec.c_str(), GetSampleRate(dec),
           GetChannels(dec), GetBitsPerSample(dec), GetBlockAlign(dec), totalFrames, GetLengthMs(dec), loop,
           GetBitRate(dec));
  return path + line;
}
