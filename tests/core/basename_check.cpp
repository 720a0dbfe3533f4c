// Prints the base name that OpenDecoder keeps for a stream name given in hex,
// again in hex. Built for Windows and run under Wine with a double-byte system
// code page, where the walk must step over a trail byte that equals '\'.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "tests/support/memory_stream.h"

int main(int argc, char** argv) {
  if (argc != 2 || strlen(argv[1]) % 2 != 0) {
    fprintf(stderr, "usage: basename_check HEXNAME\n");
    return 2;
  }
  // 64 zero bytes: the shortest stream that opens.
  MemoryStream stream(std::vector<uint8_t>(64), std::string());
  for (const char* p = argv[1]; *p != '\0'; p += 2) {
    unsigned value = 0;
    if (sscanf(p, "%2x", &value) != 1) return 2;
    stream.name += static_cast<char>(value);
  }
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) return 1;
  for (const char* p = GetBaseName(dec); *p != '\0'; ++p) printf("%02x", static_cast<unsigned char>(*p));
  printf("\n");
  CloseDecoder(dec);
  return 0;
}
