// Writes the archives of the extraction benchmark, and each compressed
// entry's stream on its own for the peers that decode it:
//
//   make_bench_archives <directory> <megabytes>
//
//   bench.nsa   stored.bin, lzss.bin, image.spb, voice.nbz
//   bench.pak   deflate.bin        bench.pck   stored.bin        bench.koe   00000001.wav
//   stored.plain  voice.bz2  deflate.zz   the same data for cp, bzip2 -dc and zlib
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/koepac/koe_writer.h"
#include "tests/nitroplus/pak_writer.h"
#include "tests/nscripter/nsa_writer.h"

namespace {

bool Save(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}
bool Save(const std::string& path, const Bytes& bytes) { return Save(path, bytes.data(), bytes.size()); }
bool Save(const std::string& path, const std::string& bytes) { return Save(path, bytes.data(), bytes.size()); }

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_bench_archives <directory> <megabytes>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const size_t size = static_cast<size_t>(std::atof(argv[2]) * 1e6);

  const Bytes plain = Pattern(size, 1);
  const Bytes packed = Bzip2(plain);
  // Any bit string is an LZSS token stream: about 5 output bytes in 10.5 bits.
  const NsaEntry lzss = {"lzss.bin", 2, RandomBytes(size / 4, 2), static_cast<uint32_t>(size)};
  uint32_t side = 16;
  while (3ull * (side * 2) * (side * 2) <= size) side *= 2;
  Bytes pixels = RandomBytes(3ull * side * side, 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((pixels[i] & 7) + i / 3 % side);
  const std::vector<NsaEntry> entries = {StoredEntry("stored.bin", plain), lzss,
                                         StoredEntry("image.spb", EncodeSpb(side, side, pixels)),
                                         {"voice.nbz", 4, NbzData(static_cast<uint32_t>(plain.size()), packed),
                                          static_cast<uint32_t>(plain.size() + 4)}};

  const std::string text(plain.begin(), plain.end());
  pak_writer::PakWriter pak;
  pak.Deflated("deflate.bin", text);
  pak_writer::PckWriter pck;
  pck.Add("stored.bin", text);

  // Blocks of random nibble codes: 1024 samples take about 576 of their bytes.
  koe_writer::KoeWriter koe;
  koe.rate = 22050;
  koe_writer::Sound sound = {1, {}};
  std::mt19937 random(4);
  for (size_t produced = 0; produced < size && sound.blocks.size() < 65535; produced += 2048) {
    std::string block(1000, '\0');
    for (char& c : block) c = static_cast<char>(random());
    sound.blocks.push_back(block);
  }
  koe.sounds.push_back(sound);

  bool ok = Save(dir + "/bench.nsa", WriteNsa(entries, 1));
  ok = Save(dir + "/stored.plain", plain) && ok;
  ok = Save(dir + "/voice.bz2", packed) && ok;
  ok = Save(dir + "/bench.pak", pak.Build()) && ok;
  ok = Save(dir + "/bench.pck", pck.Build()) && ok;
  ok = Save(dir + "/deflate.zz", pak_writer::Deflate(text)) && ok;
  ok = Save(dir + "/bench.koe", koe.Build()) && ok;
  return ok ? 0 : 1;
}
