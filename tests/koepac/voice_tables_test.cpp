// NWK and OVK archives built here, listed and extracted byte for byte through
// the frame's exports; recognition refuses what is not one, including every
// archive of the other formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "spi/archive_formats.h"
#include "tests/koepac/koe_writer.h"
#include "tests/koepac/voice_table_writer.h"
#include "tests/nitroplus/pak_writer.h"
#include "tests/nscripter/nsa_writer.h"
#include "tests/support/archive_test_support.h"
#include "tests/support/byte_writer.h"

namespace {

using archive_test::ExtractToFile;
using archive_test::ExtractToMemory;
using archive_test::List;
using archive_test::ListImage;
using archive_test::Poke32;
using archive_test::TempFile;
using voice_table_writer::Build;
using voice_table_writer::OggLike;
using voice_table_writer::PlainNwa;
using voice_table_writer::Voice;

// Runs the same checks over NWK and OVK archives, which differ in record size, in the kind of file
// they hold and in the extension of the listed names. Each Kind joins a format with those
// differences, and the tests loop over kKinds. Voices supplies matching entries, Build lays them
// out, and the frame's functions list, find and extract them. The refusal tests then damage one
// field at a time, or offer archives of other formats, and expect "not an archive".
struct Kind {
  const ArchiveFormat* format;
  bool ovk;
  const char* extension;
};
// The order matters: the refusal test picks the other kind by index, 0 for NWK and 1 for OVK.
const Kind kKinds[] = {{&kNwkFormat, false, ".nwa"}, {&kOvkFormat, true, ".ogg"}};

// Three entries whose ids are not in order, so a listing that sorted them would fail. 99999999
// fills all eight digits of the name and 7 needs seven zeros. The sizes run from 5 bytes to more
// than 64 KiB.
std::vector<Voice> Voices(const Kind& kind) {
  if (kind.ovk) return {{1234, OggLike(300, 'a')}, {7, OggLike(70000, 'b')}, {99999999, OggLike(5, 'c')}};
  return {{1234, PlainNwa(100)}, {7, PlainNwa(40000, 44100)}, {99999999, PlainNwa(1)}};
}

TEST(VoiceTables, ListAndExtractEveryEntryAsStored) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.extension);
    const std::vector<Voice> voices = Voices(kind);
    // The four extra bytes belong to no entry; the last entry's size comes from its record, not
    // from the end of the file.
    const std::string image = Build(voices, kind.ovk, "tail");
    TempFile file("voices.arc", image);
    const archive_test::Listing listing = List(kind.format, file);
    ASSERT_EQ(listing.result, kSpiOk);
    ASSERT_EQ(listing.entries.size(), voices.size());
    EXPECT_EQ(ListImage(kind.format, image).entries.size(), voices.size());
    const uint32_t recordSize = kind.ovk ? 16 : 12;
    for (size_t i = 0; i < voices.size(); ++i) {
      const EntryInfo& entry = listing.entries[i];
      char name[32];
      snprintf(name, sizeof(name), "%08u%s", voices[i].id, kind.extension);
      EXPECT_STREQ(entry.filename, name);
      EXPECT_STREQ(entry.path, "");
      EXPECT_STREQ(entry.method, "raw");
      // The record's place in the file identifies an entry: 4, 16, 28 for NWK and 4, 20, 36 for
      // OVK.
      EXPECT_EQ(entry.position, 4 + recordSize * i);
      EXPECT_EQ(entry.filesize, voices[i].bytes.size());
      EXPECT_EQ(entry.compsize, voices[i].bytes.size());
      EXPECT_EQ(entry.timestamp, 0u);
      EXPECT_EQ(entry.crc, 0u);
      EXPECT_EQ(ExtractToMemory(kind.format, file, entry).data, voices[i].bytes);
      const archive_test::Extraction written = ExtractToFile(kind.format, file, entry.position);
      EXPECT_EQ(written.result, kSpiOk);
      EXPECT_EQ(written.data, voices[i].bytes);
      // Looking up the listed name has to lead back to the same record.
      EntryInfo found;
      EXPECT_EQ(FrameGetFileInfo(kind.format, file.path(), 0, name, 0, &found), kSpiOk);
      EXPECT_EQ(found.position, entry.position);
    }
    // The formats before these in the front ends' order refuse it.
    for (const KnownArchiveFormat& known : kArchiveFormats) {
      HLOCAL table = nullptr;
      const int result = FrameGetArchiveInfo(known.format, file.path(), 0, 0, &table);
      if (table != nullptr) LocalFree(table);
      // The first format to accept the file has to be this kind; later ones are not asked, just as
      // a front end would stop at its first match.
      if (result == kSpiOk) {
        EXPECT_EQ(known.format, kind.format) << known.name;
        break;
      }
    }
    // A position between records is none.
    EXPECT_EQ(ExtractToMemory(kind.format, file, 5, 10).result, kSpiIoError);
  }
}

// (what is wrong, the archive): none of them is an archive of the kind.
TEST(VoiceTables, RecognitionRefusesTablesThatDoNotFit) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.extension);
    const std::string good = Build(Voices(kind), kind.ovk);
    const uint32_t recordSize = kind.ovk ? 16 : 12;
    std::vector<std::pair<const char*, std::string>> cases;
    // Each case starts again from the good image, so that it carries a single fault. A record
    // holds the size at 0, the offset at 4 and the id at 8; the pokes below aim at the second
    // record, which begins at 4 + recordSize.
    std::string s = good;
    Poke32(&s, 0, 0);
    cases.push_back({"a count of 0", s});
    s = good;
    // 0x10000000 records of 16 bytes make exactly 2^32, which would wrap to 0 in 32-bit arithmetic
    // and seem to fit.
    Poke32(&s, 0, 0x10000000);
    cases.push_back({"a count the file cannot hold", s});
    s = good;
    Poke32(&s, 4 + recordSize + 4, 8);
    cases.push_back({"an entry inside the table", s});
    s = good;
    // A size equal to the whole file cannot fit behind an offset greater than 0.
    Poke32(&s, 4 + recordSize, static_cast<uint32_t>(good.size()));
    cases.push_back({"an entry past the end", s});
    s = good;
    // Ten bytes past the end of the table lies inside the first entry, which is 244 bytes long for
    // NWK and 300 for OVK.
    Poke32(&s, 4 + recordSize + 4, 4 + 3 * recordSize + 10);
    cases.push_back({"two entries overlapping", s});
    s = good;
    // Changes the first byte of the first entry, so the table stays valid and only the entry's own
    // beginning gives it away.
    s[4 + 3 * recordSize] ^= 0x40;
    cases.push_back({"a first entry of another kind", s});
    // The records have this kind's size and their offsets fit, but the entries are files of the
    // other kind.
    cases.push_back({"the other kind's table", Build(Voices(kind.ovk ? kKinds[0] : kKinds[1]), kind.ovk)});
    for (const auto& [what, image] : cases) {
      SCOPED_TRACE(what);
      TempFile file("bad.arc", image);
      EXPECT_EQ(List(kind.format, file).result, kSpiNotArchive);
    }
    // The head alone: IsSupported sees the count and the first records.
    EXPECT_EQ(FrameIsSupported(kind.format, "x", reinterpret_cast<SpiWord>(good.data())), 1);
    std::string zero = good;
    Poke32(&zero, 0, 0);
    EXPECT_EQ(FrameIsSupported(kind.format, "x", reinterpret_cast<SpiWord>(zero.data())), 0);
  }
}

// Every archive that another format takes stays that format's: NWK and OVK
// refuse all of them.
TEST(VoiceTables, NoArchiveOfAnotherFormatIsTaken) {
  std::vector<std::string> paths;
  const std::string source = QV_SOURCE_DIR;
  for (const char* folder : {"/samples/archives", "/tests/nscripter/fixtures", "/tests/cli", "/tests/nitroplus"}) {
    // A folder that does not exist is skipped. Those that do are not searched recursively, and
    // every regular file in them is tried, archive or not.
    if (!std::filesystem::is_directory(source + folder)) continue;
    for (const auto& item : std::filesystem::directory_iterator(source + folder)) {
      if (item.is_regular_file()) paths.push_back(item.path().string());
    }
  }
  koe_writer::KoeWriter koe;
  koe.sounds = {{1, {std::string(1024, '\x80')}}};
  pak_writer::PakWriter pak;
  pak.Stored("a.nwa", PlainNwa(10));
  // Archives that hold voices themselves, one, two and three of them.
  std::vector<std::string> images = {koe.Build(), pak.Build()};
  // Varying the number of entries gives the tables different leading counts and lengths, so a
  // chance match with a voice table has more openings to show itself.
  for (size_t n = 1; n <= 3; ++n) {
    pak_writer::PckWriter pck;
    std::vector<NsaEntry> nsa;
    for (size_t i = 0; i < n; ++i) {
      pck.Add("v" + std::to_string(i) + ".ogg", OggLike(100, 'x'));
      pck.Add("v" + std::to_string(i) + ".nwa", PlainNwa(20));
      const std::string nwa = PlainNwa(20);
      nsa.push_back(StoredEntry("v" + std::to_string(i) + ".nwa", Bytes(nwa.begin(), nwa.end())));
    }
    images.push_back(pck.Build());
    const Bytes made = WriteNsa(nsa, 0);
    images.push_back(std::string(made.begin(), made.end()));
  }
  // Owns the files until the test ends, as paths keeps only their names. The pointers let the
  // vector grow without moving a TempFile.
  std::vector<std::unique_ptr<TempFile>> made;
  for (const std::string& image : images) {
    made.push_back(std::make_unique<TempFile>("made" + std::to_string(made.size()), image));
    paths.push_back(made.back()->path());
  }
  // The eight images made above are enough to pass this, so the loop has work even where no sample
  // folder exists.
  ASSERT_GT(paths.size(), 5u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    for (const Kind& kind : kKinds) {
      HLOCAL table = nullptr;
      EXPECT_EQ(FrameGetArchiveInfo(kind.format, path.c_str(), 0, 0, &table), kSpiNotArchive);
    }
  }
}

}  // namespace
