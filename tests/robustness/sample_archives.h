// One small archive of each format, with an entry of every method: stored,
// LZSS, NBZ and SPB (NSA), stored and deflate (PAK), stored and nibble-coded
// blocks (KOEPAC).
#pragma once

#include <string>
#include <vector>

#include "spi/koepac/koepac_archive.h"
#include "spi/nitroplus/nitroplus_archive.h"
#include "spi/nscripter/nscripter.h"
#include "tests/koepac/koe_writer.h"
#include "tests/nitroplus/pak_writer.h"
#include "tests/nscripter/nsa_writer.h"

struct SampleArchive {
  const ArchiveFormat* format;
  std::string bytes;
};

inline std::vector<SampleArchive> SampleArchives() {
  const Bytes wave = Pattern(100000, 3);
  const Bytes nsa = WriteNsa({StoredEntry("a.txt", Text("plain text")), LzssEntry("b.txt", Pattern(30000, 1)),
                              NbzEntry("voice.nbz", wave),
                              {"pic.spb", 0, EncodeSpb(31, 17, Pattern(31 * 17 * 3, 5)), 0}},
                             1);
  pak_writer::PakWriter pak;
  pak.Stored("readme.txt", "stored entry");
  pak.Deflated("bgm/theme.txt", pak_writer::Pattern(200000, 9));
  koe_writer::KoeWriter koe;
  koe.sounds.push_back({7, {std::string(1024, '\x90'), std::string("\xF1\x08\x13", 3), ""}});
  koe.sounds.push_back({65535, {std::string(500, '\x37')}});
  koe.tail = std::string(8, '\0');
  return {{&kNscripterFormat, std::string(nsa.begin(), nsa.end())}, {&kNitroplusFormat, pak.Build()},
          {&kKoepacFormat, koe.Build()}};
}

