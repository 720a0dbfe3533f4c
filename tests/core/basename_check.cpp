// Prints the base name that OpenDecoder keeps for a stream name given in hex,
// again in hex. Built for Windows and run under Wine with a double-byte system
// code page, where the walk must step over a trail byte that equals '\'.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/decoder.h"

namespace {

struct ZeroStream {
  SoundStream base;
  std::string name;
  uint32_t pos;
};

ZeroStream* Self(SoundStream* s) { return reinterpret_cast<ZeroStream*>(s); }
SoundStream* AddRef(SoundStream* s) { return s; }
void Release(SoundStream*) {}
uint32_t GetSize(SoundStream*) { return 64; }
uint32_t Read(SoundStream* s, void* buffer, uint32_t count) {
  const uint32_t left = 64 - (Self(s)->pos < 64 ? Self(s)->pos : 64);
  const uint32_t n = count < left ? count : left;
  memset(buffer, 0, n);
  Self(s)->pos += n;
  return n;
}
void Seek(SoundStream* s, uint32_t offset) { Self(s)->pos = offset; }
const char* GetName(SoundStream* s) { return Self(s)->name.c_str(); }
constexpr SoundStreamOps kOps = {AddRef, Release, GetSize, Read, Seek, GetName};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || strlen(argv[1]) % 2 != 0) {
    fprintf(stderr, "usage: basename_check HEXNAME\n");
    return 2;
  }
  ZeroStream stream = {{&kOps}, std::string(), 0};
  for (const char* p = argv[1]; *p != '\0'; p += 2) {
    unsigned value = 0;
    if (sscanf(p, "%2x", &value) != 1) return 2;
    stream.name += static_cast<char>(value);
  }
  Decoder* dec = OpenDecoder(&stream.base);
  if (dec == nullptr) return 1;
  for (const char* p = GetBaseName(dec); *p != '\0'; ++p) printf("%02x", static_cast<unsigned char>(*p));
  printf("\n");
  CloseDecoder(dec);
  return 0;
}
