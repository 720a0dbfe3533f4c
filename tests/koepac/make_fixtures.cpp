// Writes the archives of the lumidor harness scenario into a directory:
//   make_lumidor_fixtures <dir>   (created if missing)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/koepac/koe_writer.h"
#include "tests/koepac/voice_table_writer.h"

namespace {

// Builds a fixed set of small archives in memory and writes them to one directory for the harness.
// Save reports each file's stream state, and main turns the combined result into the exit code: 0
// when all were written, 1 on a failure, 2 for wrong arguments.
bool Save(const std::string& directory, const char* name, const std::string& bytes) {
  std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_lumidor_fixtures <dir>\n");
    return 2;
  }
  const std::string directory = argv[1];
  std::error_code error;
  // The error_code overload does not throw. A directory that could not be made shows up below,
  // when the first Save fails to open its file.
  std::filesystem::create_directories(directory, error);
  using koe_writer::KoeWriter;

  std::string ramp(1024, '\0');
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<char>(k * 7);
  KoeWriter voices;  // rate 0: 22050 Hz
  // Covers stored, coded and empty blocks, a sound without blocks, and an escape cut off by the
  // end of its block.
  voices.sounds = {{7, {ramp, "\xF1\x08\x35\x9E", ""}}, {65535, {}}, {12, {std::string(1024, '\x80'), "\x0F"}}};
  voices.tail = "12345678";

  KoeWriter rate;
  rate.rate = 44100;
  rate.sounds = {{1, {"\x11\x22\x33"}}};
  rate.tail = "12345678";

  KoeWriter broken;  // a block length above 1024
  // The first block is valid, so decoding fails only at the second.
  broken.sounds = {{2, {"\x01", std::string(1025, 'x')}}};
  broken.tail = "12345678";

  using voice_table_writer::Build;
  const std::string nwk = Build({{1234, voice_table_writer::PlainNwa(100)}, {7, voice_table_writer::PlainNwa(40000)}},
                                false);
  const std::string ovk = Build({{5, voice_table_writer::OggLike(70000, 'o')}, {6, voice_table_writer::OggLike(9, 'p')}},
                                true);

  // The && chain stops at the first file that fails, leaving the later ones unwritten.
  const bool saved = Save(directory, "voices.nwk", nwk) && Save(directory, "voices.ovk", ovk) &&
                     Save(directory, "voices.koe", voices.Build()) && Save(directory, "rate.koe", rate.Build()) &&
                     Save(directory, "broken.koe", broken.Build()) &&
                     Save(directory, "notarchive.bin", "no KOEPAC head here, nor anything else\n");
  return saved ? 0 : 1;
}
