// quorvane: the decoder core on the command line.
//
//   quorvane info [--json] FILE...      what each sound is
//   quorvane decode FILE -o OUT [--raw]  the sound played once, as WAVE or bare PCM
//
// Exit status: 0 success, 1 a file that cannot be opened or is not recognised,
// 2 bad usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/decoder.h"

namespace {

constexpr int kExitUnrecognised = 1;
constexpr int kExitUsage = 2;

// A SoundStream over a stdio file.
struct FileStream {
  // Has to stay the first member: AsFile casts the address of this base straight back to the whole
  // FileStream.
  SoundStream base;
  // Starts at 1 for the creator. The file is open exactly as long as this is above zero.
  int refs;
  FILE* file;
  uint32_t size;
  std::string name;
};

FileStream* AsFile(SoundStream* s) { return reinterpret_cast<FileStream*>(s); }

SoundStream* FileAddRef(SoundStream* s) {
  ++AsFile(s)->refs;
  return s;
}

// Dropping the last reference closes the file and frees the object, so a caller must not touch the
// stream after giving up its own reference.
void FileRelease(SoundStream* s) {
  FileStream* f = AsFile(s);
  if (--f->refs == 0) {
    fclose(f->file);
    delete f;
  }
}

uint32_t FileGetSize(SoundStream* s) { return AsFile(s)->size; }

// Returns the bytes actually read. A short count can mean end of file or a read error; the two are
// not told apart.
uint32_t FileRead(SoundStream* s, void* buffer, uint32_t count) {
  return static_cast<uint32_t>(fread(buffer, 1, count, AsFile(s)->file));
}

void FileSeek(SoundStream* s, uint32_t offset) { fseeko(AsFile(s)->file, static_cast<off_t>(offset), SEEK_SET); }

// The pointer belongs to the stream and is valid only while a reference is held.
const char* FileGetName(SoundStream* s) { return AsFile(s)->name.c_str(); }

// Filled by position, so the order has to follow the fields of SoundStreamOps.
constexpr SoundStreamOps kFileStreamOps = {FileAddRef, FileRelease, FileGetSize, FileRead, FileSeek, FileGetName};

// Opens `path` as a Decoder; null (with a message) when it cannot be opened
// or is not a recognised sound.
Decoder* OpenSound(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    fprintf(stderr, "quorvane: %s: cannot open file\n", path);
    return nullptr;
  }
  FileStream* stream = new FileStream{{&kFileStreamOps}, 1, file, 0, path};
  // The size is measured once, by seeking to the end, and the file is still positioned there when
  // OpenDecoder receives the stream.
  fseeko(file, 0, SEEK_END);
  const off_t end = ftello(file);
  // The stream interface counts in 32 bits. A 5 GiB file is reported as 0xFFFFFFFF, and so is one
  // whose position ftello cannot tell (-1).
  stream->size = (end < 0 || static_cast<uint64_t>(end) > 0xFFFFFFFFull) ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
  Decoder* dec = OpenDecoder(&stream->base);
  FileRelease(&stream->base);  // the decoder holds its own reference
  if (dec == nullptr) fprintf(stderr, "quorvane: %s: not a recognised sound file\n", path);
  return dec;
}

std::string JsonString(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20) {
      // Backslash, u, four hex digits and the terminator take 7 bytes.
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", *p);
      out += escape;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

void PrintInfo(const char* path, const Decoder* dec, bool json) {
  const char* codec = GetCodecName(GetCodecId(dec));
  if (json) {
    // One object per line and no enclosing array, so several files give one JSON document per
    // line.
    printf("{\"file\":%s,\"codec\":%s,\"sampleRate\":%u,\"channels\":%u,\"bitsPerSample\":%u,\"blockAlign\":%u,"
           "\"totalFrames\":%u,\"loopFrames\":%u,\"lengthMs\":%d,\"loopMs\":%d,\"bitRate\":%d}\n",
           JsonString(path).c_str(), JsonString(codec).c_str(), GetSampleRate(dec), GetChannels(dec),
           GetBitsPerSample(dec), GetBlockAlign(dec), GetTotalFrames(dec), GetLoopFrames(dec), GetLengthMs(dec),
           GetLoopMs(dec), GetBitRate(dec));
  } else {
    printf("%s: %s, %u Hz, %u ch, %u bit, block align %u, %u frames (%d ms), loop %u frames (%d ms), %d bit/s\n",
           path, codec, GetSampleRate(dec), GetChannels(dec), GetBitsPerSample(dec), GetBlockAlign(dec),
           GetTotalFrames(dec), GetLengthMs(dec), GetLoopFrames(dec), GetLoopMs(dec), GetBitRate(dec));
  }
}

int Usage() {
  fprintf(stderr,
          "usage: quorvane info [--json] FILE...\n"
          "       quorvane decode FILE -o OUT.wav [--raw]\n");
  return kExitUsage;
}

int RunInfo(int argc, char** argv) {
  bool json = false;
  std::vector<const char*> files;
  // All arguments are read before a file is opened, so --json also applies to files named ahead of
  // it. A lone "-" counts as a file name.
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return Usage();
  int status = 0;
  for (const char* path : files) {
    Decoder* dec = OpenSound(path);
    if (dec == nullptr) {
      // A failure is remembered but does not stop the run; later files are still reported, and
      // their success does not reset the status.
      status = kExitUnrecognised;
      continue;
    }
    PrintInfo(path, dec, json);
    CloseDecoder(dec);
  }
  return status;
}

// Writes byte by byte, so the result does not depend on the host's byte order: 0x1234 is stored as
// 34 12. Bits above the low 16 are dropped.
void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v) {
  PutLE16(p, v & 0xFFFF);
  PutLE16(p + 2, v >> 16);
}

// The canonical 44-byte WAVE header for `dataBytes` of PCM.
void MakeWaveHeader(uint8_t* h, const Decoder* dec, uint32_t dataBytes) {
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36, so 1000 bytes of data give
  // 1036.
  PutLE32(h + 4, 36 + dataBytes);
  memcpy(h + 8, "WAVEfmt ", 8);
  PutLE32(h + 16, 16);
  // Format tag 1 is uncompressed PCM, which goes with the 16-byte format chunk above.
  PutLE16(h + 20, 1);
  PutLE16(h + 22, GetChannels(dec));
  PutLE32(h + 24, GetSampleRate(dec));
  // Bytes per second: 44100 Hz with 4-byte frames gives 176400.
  PutLE32(h + 28, GetSampleRate(dec) * GetBlockAlign(dec));
  PutLE16(h + 32, GetBlockAlign(dec));
  PutLE16(h + 34, GetBitsPerSample(dec));
  memcpy(h + 36, "data", 4);
  PutLE32(h + 40, dataBytes);
}

int RunDecode(int argc, char** argv) {
  const char* input = nullptr;
  const char* output = nullptr;
  bool raw = false;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--raw") == 0) {
      raw = true;
    } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      // Takes the next argument whatever it looks like; a repeated -o replaces the earlier one. A
      // trailing -o with no value falls through to the usage error.
      output = argv[++i];
    } else if (argv[i][0] == '-' || input != nullptr) {
      return Usage();
    } else {
      input = argv[i];
    }
  }
  if (input == nullptr || output == nullptr) return Usage();

  Decoder* dec = OpenSound(input);
  if (dec == nullptr) return kExitUnrecognised;

  // The sound is recognised: only now is anything written.
  FILE* out = fopen(output, "wb");
  if (out == nullptr) {
    fprintf(stderr, "quorvane: %s: cannot create file\n", output);
    CloseDecoder(dec);
    return kExitUnrecognised;
  }
  constexpr uint32_t kChunkFrames = 4096;
  constexpr uint64_t kMaxWaveData = 0xFFFFFFFFull - 36;  // what a WAVE header can count
  const uint32_t blockAlign = GetBlockAlign(dec);
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunkFrames) * blockAlign);
  uint8_t header[44];
  bool ok = raw || fwrite(header, 1, sizeof header, out) == sizeof header;  // rewritten at the end
  uint64_t dataBytes = 0;
  while (ok) {
    const uint32_t frames = RenderFrames(dec, chunk.data(), kChunkFrames);
    const uint64_t bytes = static_cast<uint64_t>(frames) * blockAlign;
    // Tested before writing, so a chunk that would pass the limit is left out whole and the file
    // ends on a frame boundary. The limit also keeps 36 + dataBytes within 32 bits, and it holds
    // for --raw too.
    if (frames == 0 || dataBytes + bytes > kMaxWaveData) break;
    ok = fwrite(chunk.data(), 1, bytes, out) == bytes;
    dataBytes += bytes;
  }
  if (ok && !raw) {
    MakeWaveHeader(header, dec, static_cast<uint32_t>(dataBytes));
    ok = fseeko(out, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, out) == sizeof header;
  }
  // fclose stands first so that it runs even after an earlier failure. Its result matters because
  // buffered data may reach the disk only here.
  ok = (fclose(out) == 0) && ok;
  CloseDecoder(dec);
  if (!ok) {
    fprintf(stderr, "quorvane: %s: write failed\n", output);
    return kExitUnrecognised;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (strcmp(argv[1], "info") == 0) return RunInfo(argc - 2, argv + 2);
  if (strcmp(argv[1], "decode") == 0) return RunDecode(argc - 2, argv + 2);
  return Usage();
}
