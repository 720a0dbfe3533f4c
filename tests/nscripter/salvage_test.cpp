// Damaged NSA/SAR indexes: the hosts' listing refuses a record cut by the
// archive's end; a listing to salvage lists the intact entries of an index
// whose count, records or data base lie, and still refuses what is no archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spi/nscripter/nscripter.h"
#include "tests/nscripter/nsa_writer.h"
#include "tests/support/archive_test_support.h"

namespace {

using archive_test::TempFile;

struct Salvaged {
  int result = -100;
  std::vector<std::string> names;
  uint32_t damaged = 0;
  uint32_t dropped = 0;
};

// Every listed entry extracts whole, or (`extracts` false) every one fails:
// its data are lost with the archive's end.
Salvaged ListToSalvage(const Bytes& image, bool salvage = true, bool extracts = true) {
  TempFile file("salvage.nsa", std::string(image.begin(), image.end()));
  ArchiveSource source;
  Salvaged out;
  HLOCAL table = nullptr;
  out.result = salvage ? OpenArchiveToSalvage(&kNscripterFormat, file.path(), 0, 0, &source)
                       : OpenArchive(&kNscripterFormat, file.path(), 0, 0, &source);
  if (out.result == kSpiOk) out.result = ListArchive(&kNscripterFormat, &source, &table, nullptr, nullptr);
  if (out.result == kSpiOk) {
    const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
    for (uint32_t i = 0; entries[i].method[0] != '\0'; ++i) {
      out.names.push_back(std::string(entries[i].path) + entries[i].filename);
      // Every listed entry extracts whole.
      HLOCAL block = nullptr;
      EXPECT_EQ(ExtractFromArchive(&kNscripterFormat, &source, entries[i].position, reinterpret_cast<char*>(&block),
                                   kSpiMemory, nullptr, 0),
                extracts ? kSpiOk : kSpiIoError)
          << out.names.back();
      if (block != nullptr) LocalFree(block);
    }
    LocalUnlock(table);
    LocalFree(table);
    out.damaged = source.indexDamaged;
    out.dropped = source.droppedRecords;
  }
  CloseArchive(&kNscripterFormat, &source);
  return out;
}

const std::vector<std::string> kAll = {"a.txt", "dir\\b.txt", "c.txt"};

Bytes Three() {
  return WriteNsa({StoredEntry("a.txt", Text("first entry")), StoredEntry("dir\\b.txt", Text("second")),
                   StoredEntry("c.txt", Text("third entry of three"))},
                  0);
}

// Short records: u16 count, u32 data base, then per record name, NUL, u32
// offset, u32 size (big-endian).
constexpr size_t kDataBaseAt = 2;
constexpr size_t kSecondSize = 6 + 6 + 8 + 10 + 4;  // the second record's size field

void Poke32BE(Bytes* image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*image)[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t DataBase(const Bytes& image) {
  return (uint32_t{image[kDataBaseAt]} << 24) | (uint32_t{image[3]} << 16) | (uint32_t{image[4]} << 8) | image[5];
}

TEST(NsaSalvage, IntactArchivesListAsTheyAlwaysDid) {
  const Salvaged salvaged = ListToSalvage(Three());
  EXPECT_EQ(salvaged.result, kSpiOk);
  EXPECT_EQ(salvaged.names, kAll);
  EXPECT_EQ(salvaged.damaged, 0u);
  EXPECT_EQ(ListToSalvage(Three(), false).names, kAll);
}

TEST(NsaSalvage, ARecordCutByTheArchivesEndIsNoEntry) {
  // The archive ends inside the last record, and its data with it.
  Bytes cut = Three();
  cut.resize(DataBase(cut) - 3);
  EXPECT_EQ(ListToSalvage(cut, false).result, kSpiIoError);  // was a made-up entry "c.txt" of 0 bytes
  // The records before it are entries still, whose data the cut lost.
  const Salvaged lost = ListToSalvage(cut, true, false);
  EXPECT_EQ(lost.result, kSpiOk);
  EXPECT_EQ(lost.names, (std::vector<std::string>{"a.txt", "dir\\b.txt"}));
  EXPECT_EQ(lost.damaged, 1u);
  // Cut inside the last record with the data of the first two still there.
  Bytes some = Three();
  const uint32_t base = DataBase(some);
  Bytes kept(some.begin(), some.begin() + base - 3);
  kept.insert(kept.end(), some.begin() + base, some.begin() + base + 17);
  Poke32BE(&kept, kDataBaseAt, base - 3);
  const Salvaged salvaged = ListToSalvage(kept);
  EXPECT_EQ(salvaged.result, kSpiOk);
  EXPECT_EQ(salvaged.names, (std::vector<std::string>{"a.txt", "dir\\b.txt"}));
  EXPECT_EQ(salvaged.damaged, 1u);
}

// (what lies, the change): the data base says where the records end.
TEST(NsaSalvage, LyingHeadsAndRecordsKeepTheIntactEntries) {
  struct Case {
    const char* what;
    void (*change)(Bytes*);
    std::vector<std::string> names;
    uint32_t dropped;
  };
  const Case cases[] = {
      {"a count of 0", [](Bytes* b) { (*b)[0] = 0, (*b)[1] = 0; }, kAll, 0},
      {"a count with a flipped byte", [](Bytes* b) { (*b)[0] = 0x01; }, kAll, 0},
      {"a count of 2", [](Bytes* b) { (*b)[1] = 2; }, kAll, 0},
      {"a stored size of 0xFFFFFFFF", [](Bytes* b) { for (size_t i = 0; i < 4; ++i) (*b)[kSecondSize + i] = 0xFF; },
       {"a.txt", "c.txt"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = Three();
    c.change(&image);
    const Salvaged salvaged = ListToSalvage(image);
    EXPECT_EQ(salvaged.result, kSpiOk);
    EXPECT_EQ(salvaged.names, c.names);
    EXPECT_EQ(salvaged.damaged, 1u);
    EXPECT_EQ(salvaged.dropped, c.dropped);
  }
}

// A data base past the end: the records are whole, their data are lost.
TEST(NsaSalvage, ADataBasePastTheEndListsEntriesWithoutData) {
  Bytes image = Three();
  image[4] = 0xF0;
  const Salvaged salvaged = ListToSalvage(image, true, false);
  EXPECT_EQ(salvaged.result, kSpiOk);
  EXPECT_EQ(salvaged.names, kAll);
}

TEST(NsaSalvage, WhatIsNoArchiveStaysNone) {
  for (const std::string& text : {std::string("plain text, not an archive at all\n"), std::string(600, '\0'),
                                  std::string("\x00\x02\x00\x00\x00\x40", 6) + std::string(100, 'x')}) {
    EXPECT_EQ(ListToSalvage(Bytes(text.begin(), text.end())).result, kSpiNotArchive);
  }
}

}  // namespace
