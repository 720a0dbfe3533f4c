// Writes the small archives of the harness scenario (tests/nscripter/fixtures).
//
//   make_pembrol_fixtures <directory>
#include <cstdio>
#include <string>

#include "tests/nscripter/nsa_writer.h"

namespace {

bool Save(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Bytes Gradient(uint32_t width, uint32_t height) {
  Bytes pixels;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      pixels.push_back(static_cast<uint8_t>(x * 9));
      pixels.push_back(static_cast<uint8_t>(y * 13 + (x & 1) * 40));
      pixels.push_back(static_cast<uint8_t>((x * y) & 0xFF));
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pembrol_fixtures <directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Bytes image = EncodeSpb(7, 5, Gradient(7, 5));
  const std::vector<NsaEntry> mixed = {
      StoredEntry("readme.txt", Text("stored entry\n")),
      LzssEntry("script\\main.txt", Pattern(3000, 11)),
      NbzEntry("voice/v001.nbz", Pattern(20000, 12)),
      StoredEntry("cg\\Title.SPB", image),
      {"cg/raw.bmp", 1, image, 200},
      {"data.bin", 9, Text("type nine"), 1},
      StoredEntry("w\\w4\\3\\mutuki_1367.wav", Text("fmt \x10xxxxPCM-bytes")),
      NbzEntry("bgm.ogg", Pattern(5000, 13)),
      StoredEntry("\x83\x5C\x83\x74\x83\x67/sjis.txt", Text("sjis")),
      StoredEntry("empty.txt", {}),
  };
  const std::vector<NsaEntry> plain = {StoredEntry("a.txt", Text("first")), StoredEntry("b.txt", Text("second")),
                                       StoredEntry("c/d.txt", Text("third"))};
  // As other packers write them: empty entries first and last, data aligned
  // to 16 bytes and in the reverse order of the table.
  const std::vector<NsaEntry> packers = {
      StoredEntry("empty.txt", {}),
      LzssEntry("script.txt", Pattern(500, 4)),
      NbzEntry("voice/v.nbz", Pattern(3000, 5)),
      StoredEntry("cg/p.spb", image),
      StoredEntry("zero.spb", {}),
  };
  // Names longer than the host's record holds; two of them cut alike. (No
  // double-byte name: where it is cut depends on the host's code page.)
  const std::vector<NsaEntry> longNames = {
      StoredEntry("short.txt", Text("short")),
      StoredEntry(std::string(206, 'f') + ".ogg", Text("first")),
      StoredEntry(std::string(206, 'f') + "g.ogg", Text("second")),
      NbzEntry(std::string(220, 'v') + ".nbz", Pattern(700, 6)),
      StoredEntry(std::string(205, 'd') + "/x.txt", Text("folder")),
  };
  // Cut two bytes into an NBZ entry's size prefix.
  Bytes cut = WriteNsa({StoredEntry("a.txt", Text("complete")), NbzEntry("v.nbz", Pattern(400, 7), 0),
                        StoredEntry("d.txt", Text("past the end"))},
                       0);
  const size_t dataBase = static_cast<size_t>(cut[4]) << 8 | cut[5];
  cut.resize(dataBase + 8 + 2);
  NsaDataLayout alignedReversed;
  alignedReversed.align = 16;
  alignedReversed.reversed = true;
  bool ok = Save(dir + "/mixed.nsa", WriteNsa(mixed, 1));
  ok = Save(dir + "/short.sar", WriteNsa(plain, 0)) && ok;
  ok = Save(dir + "/offset.nsa", WriteNsa(plain, 2)) && ok;
  ok = Save(dir + "/one.sar", WriteNsa({StoredEntry("only.txt", Text("one entry\n"))}, 0)) && ok;
  ok = Save(dir + "/packers.nsa", WriteNsa(packers, 1, alignedReversed)) && ok;
  ok = Save(dir + "/long.nsa", WriteNsa(longNames, 1)) && ok;
  ok = Save(dir + "/cut.sar", cut) && ok;
  ok = Save(dir + "/notarchive.bin", Text("This is not an archive at all.")) && ok;
  return ok ? 0 : 1;
}
