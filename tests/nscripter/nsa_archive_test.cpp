// NSA/SAR archives through pembrol: the index's layouts and their detection,
// the listing of every entry kind, cut archives, lookup by name, the repaired
// entry, archives as other packers write them, and names longer than the
// host's fields.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/nscripter/nsa_test_support.h"

namespace {

using namespace nsa_test;

// A string literal's bytes, NULs included.
template <size_t N>
Bytes Literal(const char (&text)[N]) {
  return Bytes(text, text + N - 1);
}

int Supported(Archive& archive) {
  Bytes head = archive.image;
  head.resize(head.size() + 4096);
  const int byMemory = FrameIsSupported(&kNscripterFormat, "x", reinterpret_cast<SpiWord>(head.data()));
  const HANDLE file = CreateFileA(archive.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  const int byHandle = FrameIsSupported(&kNscripterFormat, "x", reinterpret_cast<SpiWord>(file));
  CloseHandle(file);
  EXPECT_EQ(byHandle, byMemory) << "IsSupported must answer the same by handle and by memory";
  return byHandle;
}

// ---------------------------------------------------------------- detection

struct DetectCase {
  const char* what;
  Bytes bytes;
  bool recognised;
  uint32_t firstPosition;  // position of the first record when recognised
};

Bytes SetByte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

std::vector<DetectCase> DetectCases() {
  const Bytes layout0 = WriteNsa(TwoStored(), 0);
  const Bytes layout1 = WriteNsa(TwoStored(), 1);
  const Bytes layout2 = WriteNsa(TwoStored(), 2);
  std::vector<NsaEntry> three = TwoStored();
  three.push_back(StoredEntry("c.txt", Text("C")));
  const Bytes layout0Three = WriteNsa(three, 0);
  const Bytes one = WriteNsa({StoredEntry("a.txt", Text("AAAA"))}, 0);
  Bytes countOne = layout0;  // two consistent records, but a count of 1
  countOne[1] = 1;
  Bytes base24 = layout0;  // data base 2^24
  base24[2] = 0x01;
  base24[3] = base24[4] = base24[5] = 0;
  Bytes baseBelow24 = base24;
  baseBelow24[2] = 0x00;
  baseBelow24[3] = baseBelow24[4] = baseBelow24[5] = 0xFF;
  // Record B of layout 0 starts at 6 + "a.txt\0" + 8; its offset is at +6.
  const Bytes badB = SetByte(layout0, 6 + 6 + 8 + 6 + 3, 5);
  // Record C's offset (third record) is checked when the count is above 2.
  const Bytes badC = SetByte(layout0Three, 6 + 2 * 14 + 6 + 3, 9);
  // Layout 1 type code above 4 in record A rejects that layout (and the others do not fit).
  const Bytes badType = SetByte(layout1, 6 + 6, 5);
  // A one-entry archive is judged by its whole index.
  const Bytes oneLayout1 = WriteNsa({StoredEntry("a.txt", Text("AAAA"))}, 1);
  const Bytes emptyName = WriteNsa({StoredEntry("", Text("AAAA"))}, 0);
  const Bytes controlByte = WriteNsa({StoredEntry("a\x01.txt", Text("AAAA"))}, 0);
  const Bytes typeThree = WriteNsa({{"a.txt", 3, Text("AAAA"), 4}}, 1);
  Bytes pastFourGiB = one;  // offset 0xFFFFFFF0: the data would end past 4 GiB
  pastFourGiB[6 + 6] = pastFourGiB[6 + 7] = pastFourGiB[6 + 8] = 0xFF;
  pastFourGiB[6 + 9] = 0xF0;
  Bytes baseBeyondIndex = one;  // the data base one past the end of the index
  baseBeyondIndex[5] += 1;
  return {
      {"layout 0", layout0, true, 6},
      {"layout 0, three records", layout0Three, true, 6},
      {"layout 1", layout1, true, 6},
      {"layout 2: one leading byte", layout2, true, 7},
      {"count 1 with consistent records", countOne, false, 0},
      {"single entry archive", one, true, 6},
      {"single entry archive, layout 1", oneLayout1, true, 6},
      {"data base 2^24", base24, false, 0},
      {"data base 2^24 - 1", baseBelow24, true, 6},
      {"second offset not the first size", badB, true, 6},
      {"third offset not the sum", badC, true, 6},
      {"type code 5", badType, false, 0},
      {"one entry of type code 3", typeThree, false, 0},
      {"one entry with an empty name", emptyName, false, 0},
      {"one entry with a control byte in its name", controlByte, false, 0},
      {"one entry whose data end past 4 GiB", pastFourGiB, false, 0},
      {"one entry, index not ending at the data base", baseBeyondIndex, false, 0},
      {"zeros", Bytes(64, 0), false, 0},
  };
}

TEST(NsaDetect, LayoutsInOrderAndTheirRejections) {
  for (const DetectCase& c : DetectCases()) {
    SCOPED_TRACE(c.what);
    Archive archive(c.bytes);
    EXPECT_EQ(Supported(archive), c.recognised ? 1 : 0);
    const Listing listing = List(archive);
    EXPECT_EQ(listing.result, c.recognised ? kSpiOk : kSpiNotArchive);
    if (c.recognised) {
      ASSERT_FALSE(listing.entries.empty());
      EXPECT_EQ(listing.entries[0].position, c.firstPosition);
    }
  }
}

TEST(NsaDetect, LayoutTwoUsesStoredBasePlusOne) {
  Archive archive(WriteNsa(TwoStored(), 2));
  const Listing listing = List(archive);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[1].position, 7u + 6 + 13);
  EXPECT_EQ(ExtractByName(archive, "b.txt"), Text("BB"));
}

// ---------------------------------------------------------------- listing

TEST(NsaListing, EveryFieldOfEveryKind) {
  const Bytes wave = Text("RIFF....WAVEfmt sound");
  const Bytes image = EncodeSpb(3, 2, Bytes(18, 7));
  std::vector<NsaEntry> entries = {
      StoredEntry("a\\b/c.wav", Text("plain")),
      LzssEntry("dir\\text.txt", Text("hello hello hello")),
      NbzEntry("voice/a.nbz", wave),
      NbzEntry("BGM.NBZ", wave),
      NbzEntry("snd.ogg", wave),  // type 4 without the name: index sizes, still decoded
      StoredEntry("pic.spb", image),
      {"x.bmp", 1, image, 1234},  // type 1 by code only: keeps name and index size
      {"odd.dat", 3, Text("three"), 99},  // no method: stored
      {"empty.lz", 2, Text("zz"), 0},  // unpacked 0: raw whatever the type
      StoredEntry(".nbz", Text("dot")),
      StoredEntry("\x83\x5C\x83\x74\x83\x67.txt", Text("sjis")),  // trail bytes 0x5C do not split
  };
  Archive archive(WriteNsa(entries, 1));
  const Listing listing = List(archive);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), entries.size());
  struct Expect {
    const char* method;
    const char* path;
    const char* filename;
    uint32_t filesize;
  };
  const Expect expected[] = {
      {"raw", "a\\b/", "c.wav", 5},
      {"lzss", "dir\\", "text.txt", 17},
      {"nbz", "voice/", "a.nbz.wav", static_cast<uint32_t>(wave.size())},
      {"nbz", "", "BGM.NBZ.wav", static_cast<uint32_t>(wave.size())},
      {"nbz", "", "snd.ogg", entries[4].unpackedSize},
      {"spb", "", "pic.spb.bmp", 2 * (9 + 3) + 54},  // listed by what extraction does
      {"spb", "", "x.bmp", 1234},
      {"unknown", "", "odd.dat", 5},
      {"raw", "", "empty.lz", 0},
      {"raw", "", ".nbz", 3},
      {"raw", "", "\x83\x5C\x83\x74\x83\x67.txt", 4},
  };
  uint32_t position = 6;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const EntryInfo& e = listing.entries[i];
    char method[9] = {};
    std::memcpy(method, e.method, 8);
    EXPECT_STREQ(method, expected[i].method);
    for (size_t k = std::strlen(method); k < 8; ++k) EXPECT_EQ(e.method[k], 0);
    EXPECT_STREQ(e.path, expected[i].path);
    EXPECT_STREQ(e.filename, expected[i].filename);
    EXPECT_EQ(e.filesize, expected[i].filesize);
    EXPECT_EQ(e.compsize, entries[i].data.size());
    EXPECT_EQ(e.position, position);
    EXPECT_EQ(e.timestamp, 0u);
    EXPECT_EQ(e.crc, 0u);
    position += static_cast<uint32_t>(entries[i].name.size()) + 1 + 13;
  }
  // The memory image lists the same records.
  const Listing fromMemory = List(archive, true);
  ASSERT_EQ(fromMemory.result, kSpiOk);
  ASSERT_EQ(fromMemory.entries.size(), listing.entries.size());
  EXPECT_EQ(std::memcmp(fromMemory.entries.data(), listing.entries.data(), listing.entries.size() * 428), 0);

  EXPECT_EQ(ExtractByName(archive, "a\\b/c.wav"), Text("plain"));
  EXPECT_EQ(ExtractByName(archive, "dir\\text.txt"), Text("hello hello hello"));
  EXPECT_EQ(ExtractByName(archive, "voice/a.nbz.wav"), wave);
  EXPECT_EQ(ExtractByName(archive, "snd.ogg"), wave);
  EXPECT_EQ(ExtractByName(archive, "odd.dat"), Text("three"));
  EXPECT_EQ(ExtractByName(archive, "empty.lz"), Bytes());
  const Bytes bmp = ExtractByName(archive, "pic.spb.bmp");
  EXPECT_EQ(bmp.size(), 78u);
  // The unmarked type 1 entry decodes as SPB too, bounded by the smaller size:
  // a file gets the bitmap, a memory block of the listed size the bitmap and zeros.
  const EntryInfo typed = Find(archive, "x.bmp");
  EXPECT_EQ(ExtractToFile(archive, typed.position).bytes, bmp);
  Bytes padded = bmp;
  padded.resize(1234);
  EXPECT_EQ(ExtractToMemory(archive, typed.position, typed.filesize).bytes, padded);
}

TEST(NsaListing, TableEndsWithOneZeroByteAfterTheRecords) {
  Archive archive(WriteNsa(TwoStored(), 0));
  HLOCAL table = nullptr;
  ASSERT_EQ(FrameGetArchiveInfo(&kNscripterFormat, archive.Path(), 0, 0, &table), kSpiOk);
  const uint8_t* bytes = static_cast<const uint8_t*>(LocalLock(table));
  EXPECT_EQ(bytes[2 * 428], 0);
  LocalFree(table);
}

// Entries named *.nbz or *.spb are listed by what extraction does with them;
// an empty one has nothing to decode and is an empty file under its own name.
TEST(NsaListing, MarkedEntriesListWhatExtractionDoes) {
  const Bytes wave = Text("RIFF....WAVE");
  const std::vector<NsaEntry> entries = {
      NbzEntry("voice.nbz", wave, 0),  // a SAR has no type codes
      StoredEntry("empty.spb", {}),
      StoredEntry("empty.nbz", {}),
      StoredEntry("pic.spb", EncodeSpb(1, 1, {1, 2, 3})),
  };
  Archive archive(WriteNsa(entries, 0), "archive.sar");
  const Listing listing = List(archive);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 4u);
  const char* const methods[] = {"nbz", "raw", "raw", "spb"};
  const char* const names[] = {"voice.nbz.wav", "empty.spb", "empty.nbz", "pic.spb.bmp"};
  const uint32_t sizes[] = {static_cast<uint32_t>(wave.size()), 0, 0, 58};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(std::string(listing.entries[i].method), methods[i]);
    EXPECT_STREQ(listing.entries[i].filename, names[i]);
    EXPECT_EQ(listing.entries[i].filesize, sizes[i]);
    EXPECT_EQ(ExtractByName(archive, names[i]).size(), sizes[i]);
  }
  EXPECT_EQ(ExtractByName(archive, "voice.nbz.wav"), wave);
}

// A listing fails on its second pass when a marked entry's head cannot be
// read for another reason than the archive's end: the table is freed.
TEST(NsaListing, SecondPassFailureFreesTheTable) {
  BitWriter huge;  // no 32-bit size describes a 65535 x 65535 bitmap
  huge.Put(65535, 16);
  huge.Put(65535, 16);
  Archive archive(WriteNsa({StoredEntry("a", Text("AAAA")), StoredEntry("b.spb", huge.Finish())}, 0));
  EXPECT_EQ(List(archive).result, kSpiIoError);
  int found = -1;
  Find(archive, "b.spb.bmp", 0, &found);
  EXPECT_EQ(found, kSpiIoError);
}

// An archive cut short inside an NBZ size prefix or an SPB header still
// lists every entry whose record is there; the cut entry, and those whose
// data lie past the end, fail with 6; every complete entry extracts.
TEST(NsaTruncated, CompleteEntriesStillExtract) {
  const Bytes text = Pattern(500, 3);
  const Bytes image = EncodeSpb(4, 3, Bytes(36, 9));
  struct Case {
    const char* what;
    NsaEntry cut;
    const char* listedName;
  };
  const Case cases[] = {
      {"inside an NBZ size prefix", NbzEntry("voice.nbz", text), "voice.nbz.wav"},
      {"inside an SPB header", StoredEntry("pic.spb", image), "pic.spb.bmp"},
  };
  for (const Case& c : cases) {
    for (int layout : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + ", layout " + std::to_string(layout));
      // A SAR has no type codes: its LZSS is stored.
      const std::vector<NsaEntry> entries = {StoredEntry("a.txt", text),
                                             layout == 0 ? StoredEntry("b.txt", text) : LzssEntry("b.txt", text),
                                             c.cut, StoredEntry("d.txt", text)};
      Bytes bytes = WriteNsa(entries, layout);
      bytes.resize(bytes.size() - text.size() - c.cut.data.size() + 2);  // two bytes into the cut entry
      Archive archive(bytes);
      EXPECT_EQ(Supported(archive), 1);
      const Listing listing = List(archive);
      ASSERT_EQ(listing.result, kSpiOk);
      ASSERT_EQ(listing.entries.size(), 4u);
      EXPECT_STREQ(listing.entries[2].filename, c.listedName);
      // The index's size: the head that would tell is not there.
      EXPECT_EQ(listing.entries[2].filesize, layout == 0 ? c.cut.data.size() : c.cut.unpackedSize);
      EXPECT_EQ(ExtractByName(archive, "a.txt"), text);
      EXPECT_EQ(ExtractByName(archive, "b.txt"), text);
      int found = -1;
      const EntryInfo cut = Find(archive, c.listedName, 0, &found);
      ASSERT_EQ(found, kSpiOk);
      for (const EntryInfo& entry : {cut, listing.entries[3]}) {
        EXPECT_EQ(ExtractToFile(archive, entry.position).result, kSpiIoError);
        const Extraction memory = ExtractToMemory(archive, entry.position, entry.filesize);
        EXPECT_EQ(memory.result, kSpiIoError);
        EXPECT_FALSE(memory.handleSet);
      }
    }
  }
  // A marked entry shorter than its own head is damaged the same way.
  Archive shortHead(WriteNsa({StoredEntry("v.nbz", Text("xy")), StoredEntry("f", Text("F"))}, 0));
  const Listing listing = List(shortHead);
  ASSERT_EQ(listing.result, kSpiOk);
  EXPECT_STREQ(listing.entries[0].filename, "v.nbz.wav");
  EXPECT_EQ(ExtractToFile(shortHead, listing.entries[0].position).result, kSpiIoError);
}

// ---------------------------------------------------------------- lookup

TEST(NsaLookup, CaseFlagSuffixAndMissingNames) {
  std::vector<NsaEntry> entries = {StoredEntry("Dir\\Name.TXT", Text("x")), NbzEntry("se/Boom.nbz", Text("boom"))};
  Archive archive(WriteNsa(entries, 1));
  struct Case {
    const char* name;
    unsigned flags;
    int result;
  };
  const Case cases[] = {
      {"Dir\\Name.TXT", 0, kSpiOk},    {"dir\\name.txt", 0, kSpiNotFound}, {"dir\\name.txt", 0x80, kSpiOk},
      {"se/Boom.nbz.wav", 0, kSpiOk},  {"se/boom.NBZ.WAV", 0x80, kSpiOk},  {"se/Boom.nbz", 0, kSpiNotFound},
      {"Name.TXT", 0, kSpiNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = -99;
    const EntryInfo entry = Find(archive, c.name, c.flags, &result);
    EXPECT_EQ(result, c.result);
    if (result == kSpiOk) {
      EXPECT_EQ(entry.timestamp, 0u);
      EXPECT_EQ(entry.crc, 0u);
    }
  }
  const EntryInfo boom = Find(archive, "se/Boom.nbz.wav");
  EXPECT_STREQ(boom.filename, "Boom.nbz.wav");
  EXPECT_EQ(boom.filesize, 4u);
}

// ---------------------------------------------------------------- the repaired entry

TEST(NsaRepairedEntry, RebuildsTheWaveHeader) {
  const Bytes stored = Literal("fmt \x12\x00\x00\x00PCMDATA-rest");
  std::vector<NsaEntry> entries = {StoredEntry("w\\w4\\3\\mutuki_1367.wav", stored),
                                   StoredEntry("w\\w4\\3\\MUTUKI_1367.wav", stored)};
  Archive archive(WriteNsa(entries, 0));
  const Listing listing = List(archive);
  ASSERT_EQ(listing.result, kSpiOk);
  EXPECT_EQ(listing.entries[0].filesize, stored.size() + 12);
  EXPECT_EQ(listing.entries[1].filesize, stored.size());
  const Bytes wave = ExtractByName(archive, "w\\w4\\3\\mutuki_1367.wav");
  ASSERT_EQ(wave.size(), stored.size() + 12);
  Bytes expected = Text("RIFF");
  const uint32_t riff = static_cast<uint32_t>(wave.size() - 8);
  for (int k = 0; k < 4; ++k) expected.push_back(static_cast<uint8_t>(riff >> (8 * k)));
  const Bytes rest = Literal("WAVEfmt \x10\x00\x00\x00");
  expected.insert(expected.end(), rest.begin(), rest.end());
  expected.insert(expected.end(), stored.begin() + 8, stored.end());
  EXPECT_EQ(wave, expected);
  EXPECT_EQ(ExtractByName(archive, "w\\w4\\3\\MUTUKI_1367.wav"), stored);
}

// ---------------------------------------------------------------- archives as other packers write them

// An entry as written, and what the listing and extraction must give for it.
struct Packed {
  NsaEntry entry;
  std::string listed;
  Bytes content;
};

std::vector<NsaEntry> EntriesOf(const std::vector<Packed>& packed) {
  std::vector<NsaEntry> entries;
  for (const Packed& p : packed) entries.push_back(p.entry);
  return entries;
}

// Every entry is listed under its name, found by it, and extracts whole.
void ExpectListsAndExtracts(Archive& archive, const std::vector<Packed>& packed) {
  EXPECT_EQ(Supported(archive), 1);
  const Listing listing = List(archive);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), packed.size());
  for (size_t i = 0; i < packed.size(); ++i) {
    SCOPED_TRACE(packed[i].listed);
    EXPECT_EQ(std::string(listing.entries[i].path) + listing.entries[i].filename, packed[i].listed);
    EXPECT_EQ(ExtractByName(archive, packed[i].listed.c_str()), packed[i].content);
  }
}

TEST(NsaOtherPackers, OneEntryEmptyEntriesAlignedGappedAndUnorderedData) {
  const Bytes text = Pattern(300, 1);
  const Bytes wave = Pattern(3000, 2);
  const Bytes pixels = RandomImage(5, 3, 4);
  const Bytes bitmap = ExtractSpb(EncodeSpb(5, 3, pixels));
  const Packed empty = {StoredEntry("empty.txt", {}), "empty.txt", {}};
  const std::vector<Packed> mixed = {
      {StoredEntry("a.txt", text), "a.txt", text},
      {LzssEntry("dir\\b.txt", text), "dir\\b.txt", text},
      {NbzEntry("voice/c.nbz", wave), "voice/c.nbz.wav", wave},
      {StoredEntry("d.spb", EncodeSpb(5, 3, pixels)), "d.spb.bmp", bitmap},
  };
  auto with = [&](size_t at) {
    std::vector<Packed> entries = mixed;
    entries.insert(entries.begin() + static_cast<ptrdiff_t>(at), empty);
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<Packed> entries;
    int layout;
    NsaDataLayout data;
  };
  const Case cases[] = {
      {"one entry, NSA", {mixed[1]}, 1, {}},
      {"one entry, SAR", {mixed[0]}, 0, {}},
      {"one entry, layout 2", {mixed[2]}, 2, {}},
      {"one entry in 20 bytes", {{StoredEntry("a", Text("tiny")), "a", Text("tiny")}}, 0, {}},
      {"one empty entry in 16 bytes", {{StoredEntry("a", {}), "a", {}}}, 0, {}},
      {"empty first entry", with(0), 1, {}},
      {"empty second entry", with(1), 1, {}},
      {"empty third entry", with(2), 2, {}},
      {"data aligned to 16 bytes", mixed, 1, {16, 0, false}},
      {"a gap before the data", mixed, 1, {1, 7, false}},
      {"data in the reverse order of the table", mixed, 2, {1, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive(WriteNsa(EntriesOf(c.entries), c.layout, c.data));
    ExpectListsAndExtracts(archive, c.entries);
  }
}

void KeepName(void* user, uint32_t entry, const char* name) {
  std::vector<std::string>* names = static_cast<std::vector<std::string>*>(user);
  EXPECT_EQ(entry, names->size());
  names->push_back(name);
}

// The full names that a listing hands to its callback.
std::vector<std::string> FullNames(Archive& archive) {
  std::vector<std::string> names;
  ArchiveSource source;
  HLOCAL table = nullptr;
  int result = OpenArchive(&kNscripterFormat, archive.Path(), 0, 0, &source);
  if (result == kSpiOk) result = ListArchive(&kNscripterFormat, &source, &table, KeepName, &names);
  CloseArchive(&kNscripterFormat, &source);
  EXPECT_EQ(result, kSpiOk);
  if (table != nullptr) LocalFree(table);
  return names;
}

// Names longer than the host's fields: cut at a character boundary with the
// extension kept, made unique where the cut meets another name (letter case
// ignored; names that need no cut never change), extracted under that name.
TEST(NsaLongNames, ListedCutUniqueAndExtracted) {
  const std::string f(206, 'f');
  std::string kana;  // 2-byte characters: the cut falls between them
  for (int i = 0; i < 110; ++i) kana += "\x82\xA0";
  kana += ".txt";
  const Bytes wave = Text("RIFF....WAVE");
  const std::vector<Packed> packed = {
      {StoredEntry("short.txt", Text("0")), "short.txt", Text("0")},
      {StoredEntry(f + ".ogg", Text("1")), std::string(193, 'f') + "~2.ogg", Text("1")},
      {StoredEntry(f + "g.ogg", Text("2")), std::string(193, 'f') + "~3.ogg", Text("2")},
      {StoredEntry(std::string(195, 'f') + ".ogg", Text("3")), std::string(195, 'f') + ".ogg", Text("3")},
      {NbzEntry(std::string(220, 'v') + ".nbz", wave), std::string(191, 'v') + ".nbz.wav", wave},
      {StoredEntry(std::string(205, 'd') + "/x.txt", Text("5")), std::string(198, 'd') + "/x.txt", Text("5")},
      {StoredEntry(kana, Text("6")), kana.substr(0, 194) + ".txt", Text("6")},
      {StoredEntry("F" + f + ".OGG", Text("7")), "F" + std::string(192, 'f') + "~4.OGG", Text("7")},
  };
  Archive archive(WriteNsa(EntriesOf(packed), 1));
  ExpectListsAndExtracts(archive, packed);
  int found = -1;
  const EntryInfo upper = Find(archive, (std::string(193, 'F') + "~3.OGG").c_str(), 0x80, &found);
  EXPECT_EQ(found, kSpiOk);
  EXPECT_EQ(upper.filesize, 1u);
  EXPECT_EQ(std::string(upper.filename), std::string(193, 'f') + "~3.ogg");
  Find(archive, (f + ".ogg").c_str(), 0x80, &found);
  EXPECT_EQ(found, kSpiNotFound);

  // Into a folder, each entry goes under its listed file name: the two cuts
  // that met stay two files.
  const std::string folder = TempPath("folder/");
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const Listing listing = List(archive);
  ASSERT_EQ(listing.entries.size(), packed.size());
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(FrameGetFile(&kNscripterFormat, archive.Path(), listing.entries[i].position,
                           const_cast<char*>(folder.c_str()), 0, nullptr, 0),
              kSpiOk);
    EXPECT_EQ(ReadFileBytes(folder + listing.entries[i].filename), packed[i].content) << i;
  }
  std::filesystem::remove_all(folder);

  const std::vector<std::string> names = FullNames(archive);
  ASSERT_EQ(names.size(), packed.size());
  for (size_t i = 0; i < packed.size(); ++i) {
    EXPECT_EQ(names[i], packed[i].entry.name + (i == 4 ? ".wav" : ""));
  }

  // The longest name a record may have reads; one byte more fails the listing.
  // (Recognition needs the first record inside the 2 KB head.)
  const std::string longest(kLongestEntryName, 'n');
  Archive fits(WriteNsa({StoredEntry("b", Text("B")), StoredEntry(longest, Text("L"))}, 0));
  ASSERT_EQ(List(fits).result, kSpiOk);
  EXPECT_EQ(FullNames(fits)[1], longest);
  EXPECT_EQ(ExtractByName(fits, std::string(199, 'n').c_str()), Text("L"));
  Archive tooLong(WriteNsa({StoredEntry("b", Text("B")), StoredEntry(longest + "n", Text("L"))}, 0));
  EXPECT_EQ(List(tooLong).result, kSpiIoError);
}

}  // namespace
