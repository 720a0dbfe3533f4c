// Small archives whose headers lie about sizes and counts: each is refused or
// extracted within what its own bytes justify, under the allocation guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spi/koepac/koepac_archive.h"
#include "spi/nitroplus/nitroplus_archive.h"
#include "spi/nscripter/nscripter.h"
#include "tests/support/archive_test_support.h"
#include "tests/nitroplus/pak_writer.h"
#include "tests/nscripter/nsa_writer.h"
#include "tests/robustness/allocation_guard.h"

namespace {

using archive_test::Extraction;
using archive_test::ExtractToFile;
using archive_test::ExtractToMemory;
using archive_test::Listing;
using archive_test::TempFile;

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The listed entries of an archive whose listing must succeed.
std::vector<EntryInfo> Entries(const ArchiveFormat* format, const TempFile& file) {
  const Listing listing = archive_test::List(format, file);
  EXPECT_EQ(listing.result, kSpiOk);
  return listing.entries;
}

// 64 bytes that declare five million entries: refused before a table is made.
TEST_F(GuardedAllocations, KoepacCountBeyondTheArchive) {
  std::string archive = "KOEPAC";
  archive.append(10, '\0');
  archive_test::Put32(&archive, 5000000);
  archive.append(12, '\0');
  archive.append(32, '\x11');
  ASSERT_EQ(archive.size(), 64u);
  TempFile file("many.koe", archive);
  EXPECT_EQ(archive_test::List(&kKoepacFormat, file).result, kSpiIoError);
  EXPECT_EQ(archive_test::ListImage(&kKoepacFormat, archive).result, kSpiIoError);
  EXPECT_LT(qv_test::LargestRequest(), kModestBytes);
}

// NSA entries, stored and LZSS, that declare far more unpacked bytes than 64
// stored ones can give: neither memory nor file extraction goes on past what
// is there. Above the largest block a 32-bit host hands out, memory output
// answers 4 at once, as the allocation would there.
TEST_F(GuardedAllocations, NsaUnpackedSizesThatLie) {
  const Bytes stored(64, 0x41);
  for (uint32_t size : {0xFFFFFF00u, 0x3FFFFF00u}) {
    const std::string archive = AsString(WriteNsa(
        {StoredEntry("first.txt", Text("first")), {"stored.bin", 0, stored, size}, {"packed.bin", 2, stored, size}},
        1));
    ASSERT_LT(archive.size(), 4096u);
    TempFile file("lies.nsa", archive);
    const std::vector<EntryInfo> entries = Entries(&kNscripterFormat, file);
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
      const EntryInfo& entry = entries[i];
      ASSERT_EQ(entry.filesize, size);
      const Extraction memory = ExtractToMemory(&kNscripterFormat, file, entry.position, 0);
      EXPECT_EQ(memory.result, size > kMaxBlockBytes ? kSpiNoMemory : kSpiIoError) << i;
      EXPECT_FALSE(memory.handleSet);
      const Extraction written = ExtractToFile(&kNscripterFormat, file, entry.position);
      EXPECT_EQ(written.result, kSpiIoError) << i;
      // The stored copy ends where the archive does; LZSS is refused before it starts.
      EXPECT_LE(written.data.size(), archive.size()) << i;
    }
  }
  EXPECT_LT(qv_test::LargestRequest(), kModestBytes);
}

// LZSS data cut short by the archive's end, with a size that the bytes could
// just have coded: an error, not output made up from past the end.
TEST_F(GuardedAllocations, LzssCutShortByTheArchiveEnd) {
  const Bytes packed = EncodeLzss(Pattern(400, 5));
  const Bytes cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed.size() / 2));
  const std::string archive =
      AsString(WriteNsa({StoredEntry("first.txt", Text("first")), {"cut.bin", 2, cut, 400}}, 1));
  TempFile file("cut.nsa", archive);
  const std::vector<EntryInfo> entries = Entries(&kNscripterFormat, file);
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_LE(400u, LzssLargestOutput(static_cast<uint32_t>(cut.size())));
  EXPECT_EQ(ExtractToMemory(&kNscripterFormat, file, entries[1].position, 400).result, kSpiIoError);
  EXPECT_EQ(ExtractToFile(&kNscripterFormat, file, entries[1].position).result, kSpiIoError);
  // The whole stream extracts.
  const std::string whole =
      AsString(WriteNsa({StoredEntry("first.txt", Text("first")), {"whole.bin", 2, packed, 400}}, 1));
  TempFile wholeFile("whole.nsa", whole);
  const Listing wholeListing = archive_test::List(&kNscripterFormat, wholeFile);
  ASSERT_EQ(wholeListing.entries.size(), 2u);
  const Extraction extracted = ExtractToMemory(&kNscripterFormat, wholeFile, wholeListing.entries[1].position, 400);
  EXPECT_EQ(extracted.result, kSpiOk);
  EXPECT_EQ(extracted.data, AsString(Pattern(400, 5)));
}

// NBZ prefixes far beyond a stream of a few bytes: memory output above the
// cap is refused with 4; below it the block is completed to the prefix (the
// stream ended early); file output is the stream's content.
TEST_F(GuardedAllocations, NbzPrefixThatLies) {
  const Bytes plain = Text("RIFF and a little more");
  for (uint32_t prefix : {0xFFFFFF00u, kMaxNbzMemoryOutput + 1, 5000000u}) {
    const std::string archive = AsString(WriteNsa(
        {StoredEntry("first.txt", Text("first")), {"voice.nbz", 0, NbzData(prefix, Bzip2(plain)), 0}}, 0));
    ASSERT_LT(archive.size(), 4096u);
    TempFile file("voice.nsa", archive);
    const std::vector<EntryInfo> entries = Entries(&kNscripterFormat, file);
    ASSERT_EQ(entries.size(), 2u);
    const EntryInfo& entry = entries[1];
    ASSERT_EQ(entry.filesize, prefix);
    const Extraction memory = ExtractToMemory(&kNscripterFormat, file, entry.position, 64);
    if (prefix > kMaxNbzMemoryOutput) {
      EXPECT_EQ(memory.result, kSpiNoMemory) << prefix;
      EXPECT_FALSE(memory.handleSet);
    } else {
      EXPECT_EQ(memory.result, kSpiOk);
      EXPECT_EQ(memory.data.substr(0, plain.size()), AsString(plain));
    }
    const Extraction written = ExtractToFile(&kNscripterFormat, file, entry.position);
    EXPECT_EQ(written.result, kSpiOk);
    EXPECT_EQ(written.data, AsString(plain));
  }
  EXPECT_LT(qv_test::LargestRequest(), kModestBytes);
}

// A PAK deflate entry that declares far more bytes than its 40 stored ones
// can inflate to: memory output is refused, file output is the stream's content.
TEST_F(GuardedAllocations, PakDeflateSizeThatLies) {
  const std::string content = "forty stored bytes come from this line of text";
  const std::string packed = pak_writer::Deflate(content);
  for (uint32_t size : {0xFFFFFF00u, 0x3FFFFF00u}) {
    pak_writer::PakWriter pak;
    pak.Stored("first.txt", "first");
    pak.Record("big.bin", size, 1, packed, static_cast<uint32_t>(packed.size()));
    const std::string archive = pak.Build();
    ASSERT_LT(archive.size(), 4096u);
    TempFile file("lies.pak", archive);
    const std::vector<EntryInfo> entries = Entries(&kNitroplusFormat, file);
    ASSERT_EQ(entries.size(), 2u);
    const EntryInfo& entry = entries[1];
    EXPECT_EQ(ExtractToMemory(&kNitroplusFormat, file, entry.position, 0).result,
              size > kMaxBlockBytes ? kSpiNoMemory : kSpiIoError);
    const Extraction written = ExtractToFile(&kNitroplusFormat, file, entry.position);
    EXPECT_EQ(written.result, kSpiOk);
    EXPECT_EQ(written.data, content);
  }
  EXPECT_LT(qv_test::LargestRequest(), kModestBytes);
}

// Memory output grows with what is produced: a genuine entry of several
// megabytes arrives whole, in a block of exactly its size.
TEST_F(GuardedAllocations, MemoryOutputGrowsToTheEntrySize) {
  const Bytes plain = Pattern(3 << 20, 7);
  const std::string archive =
      AsString(WriteNsa({StoredEntry("a.txt", Text("a")), NbzEntry("big.nbz", plain)}, 1));
  TempFile file("big.nsa", archive);
  const std::vector<EntryInfo> entries = Entries(&kNscripterFormat, file);
  ASSERT_EQ(entries.size(), 2u);
  const Extraction memory =
      ExtractToMemory(&kNscripterFormat, file, entries[1].position, entries[1].filesize);
  ASSERT_EQ(memory.result, kSpiOk);
  EXPECT_EQ(memory.data, AsString(plain));
}

}  // namespace
