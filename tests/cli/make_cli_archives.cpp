// Writes small archives for the command-line tool, with the archive writers
// of the format tests:
//
//   make_cli_archives samples OUT SAMPLES   the archives committed under samples/archives
//   make_cli_archives tests OUT             the hostile and foreign-code-page archives of the tests,
//                                           and a sound
//   make_cli_archives large OUT             big.pak, one entry of 128 MiB
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/koepac/koe_writer.h"
#include "tests/koepac/voice_table_writer.h"
#include "tests/nitroplus/pak_writer.h"
#include "tests/nscripter/nsa_writer.h"
#include "tests/support/xpcm_files.h"

namespace {

bool Save(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Shift-JIS names: "ongaku" (music) and "sofuto", whose first character's
// trail byte is 0x5C, the byte of a backslash.
const std::string kMusic = "\x89\xB9\x8A\x79";
const std::string kSoft = "\x83\x5C\x83\x74\x83\x67";

bool WriteSamples(const std::string& out, const std::string& samples) {
  const std::vector<NsaEntry> nsa = {
      StoredEntry("readme.txt", Text("An NScripter archive written by the project's own writer.\r\n")),
      LzssEntry("bgm\\loop.wdt", AsBytes(Load(samples + "/loop.wdt"))),
      StoredEntry(kMusic + "/tone.nwa", AsBytes(Load(samples + "/tone_stereo.nwa"))),
      NbzEntry("voice/v001.nbz", AsBytes(Load(samples + "/tone.wav"))),
  };
  pak_writer::PakWriter pak;
  pak.Stored(kSoft + "\\readme.txt", "A NitroPlus archive written by the project's own writer.\r\n");
  pak.Deflated("se\\tone.waf", Load(samples + "/tone.waf"));
  pak.Deflated("se\\voice.mpf", Load(samples + "/voice.mpf"));

  std::string ramp(1024, '\0');
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<char>(k * 7);
  koe_writer::KoeWriter koe;
  koe.sounds = {{7, {ramp, "\xF1\x08\x35\x9E"}}, {12, {std::string(1024, '\x80'), "\x0F"}}};
  koe.tail = "12345678";

  return Save(out + "/music.nsa", AsString(WriteNsa(nsa, 1))) && Save(out + "/scenes.pak", pak.Build()) &&
         Save(out + "/voices.koe", koe.Build());
}

bool WriteTests(const std::string& out) {
  // Names that must never leave the extraction directory, among good ones.
  pak_writer::PakWriter hostile;
  hostile.Stored("good/first.txt", "first");
  hostile.Stored("../escape.txt", "x");
  hostile.Stored("/absolute.txt", "x");
  hostile.Stored("\\rooted.txt", "x");
  hostile.Stored("C:\\drive.txt", "x");
  hostile.Stored("sub\\..\\..\\up.txt", "x");
  hostile.Stored("a/./b/../../../deep.txt", "x");
  hostile.Stored("good\\second.txt", "second");
  hostile.Stored("good/first.txt", "the same name again");

  // One name in Shift-JIS, one in GBK ("yinyue", music, in simplified Chinese).
  pak_writer::PakWriter names;
  names.Stored(kSoft + "\\sjis.txt", "sjis");
  names.Stored("\xD2\xF4\xC0\xD6.txt", "gbk");

  // NWK and OVK voice archives, with their entries beside them as files
  // (voices.nwk.entries/, voices.ovk.entries/) to compare the extraction with.
  using voice_table_writer::Voice;
  const std::vector<Voice> nwk = {{1234, voice_table_writer::PlainNwa(3000)},
                                  {7, voice_table_writer::PlainNwa(500, 44100)}};
  const std::vector<Voice> ovk = {{5, voice_table_writer::OggLike(70000, 'o')},
                                  {6, voice_table_writer::OggLike(9, 'p')}};
  std::error_code error;
  for (const char* folder : {"/voices.nwk.entries", "/voices.ovk.entries"}) {
    std::filesystem::create_directories(out + folder, error);
  }
  char name[32];
  for (const Voice& voice : nwk) {
    snprintf(name, sizeof(name), "/%08u.nwa", voice.id);
    if (!Save(out + "/voices.nwk.entries" + name, voice.bytes)) return false;
  }
  for (const Voice& voice : ovk) {
    snprintf(name, sizeof(name), "/%08u.ogg", voice.id);
    if (!Save(out + "/voices.ovk.entries" + name, voice.bytes)) return false;
  }

  // Archive faults: names with control characters; an entry named as an
  // input archive beside it; an entry named as another's decoded sound; an
  // entry that fails inside folders of its own; name parts of 90 kanji
  // (270 bytes in UTF-8) that differ only after 85 of them.
  pak_writer::PakWriter controls;
  controls.Stored("bad\nname.txt", "newline");
  controls.Stored("esc\x1b[31mred.txt", "escape");
  pak_writer::PakWriter arc;
  arc.Stored("x.txt", "the archive itself");
  pak_writer::PakWriter update;
  update.Stored("arc.pak", "an entry named as the archive beside it");
  pak_writer::PakWriter decoded;
  decoded.Stored("se\\tone.nwa", voice_table_writer::PlainNwa(200));
  decoded.Stored("se\\tone.nwa.wav", "an entry of its own");
  const std::vector<NsaEntry> broken = {
      {"deep\\dir\\broken.nbz", 4, NbzData(5000, Text("BZh9 this is no bzip2 stream")), 5000},
      StoredEntry("ok.txt", Text("fine")),
  };
  std::string kanji;
  for (int i = 0; i < 85; ++i) kanji += "\x8A\xBF";
  pak_writer::PakWriter longParts;
  longParts.Stored(kanji + "\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0.txt", "first");
  longParts.Stored(kanji + "\x82\xA2\x82\xA2\x82\xA2\x82\xA2\x82\xA2.txt", "second");
  longParts.Stored("short.txt", "short");
  // A deflate stream with one byte flipped near its end.
  pak_writer::PakWriter flipped;
  std::string tone(3000, '\0');
  for (size_t k = 0; k < tone.size(); ++k) tone[k] = static_cast<char>((k * k * 7) >> 3);
  flipped.Deflated("se\\tone.raw", tone);
  std::string flippedBytes = flipped.Build();
  flippedBytes[flippedBytes.size() - 30] ^= 0x55;
  if (!Save(out + "/flipped.pak", flippedBytes)) return false;
  if (!Save(out + "/controls.pak", controls.Build()) || !Save(out + "/arc.pak", arc.Build()) ||
      !Save(out + "/update.pak", update.Build()) || !Save(out + "/decoded.pak", decoded.Build()) ||
      !Save(out + "/broken.nsa", AsString(WriteNsa(broken, 1))) || !Save(out + "/longparts.pak", longParts.Build())) {
    return false;
  }

  return Save(out + "/voices.nwk", voice_table_writer::Build(nwk, false)) &&
         Save(out + "/voices.ovk", voice_table_writer::Build(ovk, true)) &&
         Save(out + "/hostile.pak", hostile.Build()) && Save(out + "/names.pak", names.Build()) &&
         Save(out + "/text.txt", std::string(200, 'T') + "\nplain text, not a sound\n") &&
         Save(out + "/long.xpcm", AsString(xpcm_test::LongDeflatedXpcm()));
}

// One entry of 128 MiB that deflates to a few hundred kilobytes: an
// extraction that lasts long enough to be interrupted or to fill a disk.
bool WriteLarge(const std::string& out) {
  pak_writer::PakWriter big;
  big.Deflated("big.bin", std::string(128u << 20, '\0'));
  return Save(out + "/big.pak", big.Build());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (!((mode == "samples" && argc == 4) || ((mode == "tests" || mode == "large") && argc == 3))) {
    std::fprintf(stderr, "usage: make_cli_archives samples OUT SAMPLES | make_cli_archives tests|large OUT\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[2], error);
  const bool ok = mode == "samples" ? WriteSamples(argv[2], argv[3]) : mode == "tests" ? WriteTests(argv[2])
                                                                                      : WriteLarge(argv[2]);
  return ok ? 0 : 1;
}
