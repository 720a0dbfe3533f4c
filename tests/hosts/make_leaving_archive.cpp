// Writes a PCK archive whose entry names would leave a folder they are
// extracted into, beside one that stays:
//   make_leaving_archive <file>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/nitroplus/pak_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_leaving_archive <file>\n");
    return 2;
  }
  pak_writer::PckWriter pck;
  for (const char* name : {"..", "up\\..", "here/.", "CON.txt", "nul", "com1.wav", "stays.txt"}) {
    pck.Add(name, std::string("from ") + name);
  }
  const std::string bytes = pck.Build();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
