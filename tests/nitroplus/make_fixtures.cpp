// Writes the archives of the tarkfen harness scenario into a directory:
//   make_tarkfen_fixtures <dir>   (created if missing)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/nitroplus/pak_writer.h"

namespace {

// Fills PakWriter and PckWriter objects with small entries and saves the archives they build, plus
// one text file that is no archive, under the directory given as argument. Entries must be added
// before the archive is built, as the building happens inside the final chain of saves. That chain
// stops at the first failure and turns it into exit code 1.
bool Save(const std::string& directory, const char* name, const std::string& bytes) {
  std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Text that deflates well, long enough for several 64 KiB progress steps.
std::string Lines(int count) {
  std::string text;
  // A line has 39 characters, so 3000 lines make 117000 bytes and 2000 make 78000, both above
  // 65536.
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof(line), "line %05d: the quick brown fox jumps\r\n", i);
    text += line;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tarkfen_fixtures <dir>\n");
    return 2;
  }
  const std::string directory = argv[1];
  std::error_code error;
  // A failure here is not reported by itself; it shows when the first Save cannot open its file.
  std::filesystem::create_directories(directory, error);
  using pak_writer::PakWriter;
  using pak_writer::PckWriter;

  PakWriter v1;
  v1.Stored("readme.txt", "NitroPlus archive fixture\r\n");
  v1.Deflated("bgm\\theme.txt", Lines(3000));
  v1.Record("se/empty.wav", 0, 1, "", 5);
  v1.Record("odd.bin", 4, 2, "????", 4);

  PakWriter v2;
  v2.version = 2;
  v2.Stored("a.txt", "two");
  v2.Deflated("sub/b.txt", "a deflated entry of a version 2 archive");

  PckWriter many;
  many.Add("sys\\start.txt", "alpha");
  many.Add("b.txt", "");
  many.Add("data/c.bin", Lines(2000));
  many.Add("d", "delta");

  // Indexes as other packers write them: zlib levels 9 and 0 (78 DA, 78 01),
  // with a name longer than the host's record holds.
  PakWriter level9;
  level9.indexLevel = 9;
  level9.Stored(std::string(206, 'n') + ".txt", "a long name");
  level9.Deflated("bgm/level9.txt", Lines(500));
  // Copied after the entries are added, so both archives hold the same ones and differ only in
  // indexLevel.
  PakWriter level0 = level9;
  level0.indexLevel = 0;

  PckWriter leadingReturn;
  leadingReturn.names = "\r";
  leadingReturn.Add("first", "1");
  leadingReturn.Add("second", "2");

  // Version 2 goes through Assemble, which is handed the deflated index and its size before
  // deflating, where the other archives use Build.
  const bool saved = Save(directory, "v1.pak", v1.Build()) &&
                     Save(directory, "v2.pak", v2.Assemble(pak_writer::Deflate(v2.index),
                                                           static_cast<uint32_t>(v2.index.size()), '\xA5')) &&
                     Save(directory, "many.pck", many.Build()) && Save(directory, "names-cr.pck", leadingReturn.Build()) &&
                     Save(directory, "level9.pak", level9.Build()) && Save(directory, "level0.pak", level0.Build()) &&
                     Save(directory, "notarchive.bin", "neither PAK nor PCK\n");
  return saved ? 0 : 1;
}
