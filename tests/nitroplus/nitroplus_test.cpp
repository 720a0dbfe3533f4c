// PAK and PCK archives, built here with the real zlib, listed and extracted
// through the frame's exports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "spi/nitroplus/nitroplus_archive.h"
#include "tests/support/archive_test_support.h"
#include "tests/nitroplus/pak_writer.h"

namespace {

using archive_test::ExtractToFile;
using archive_test::ExtractToMemory;
using archive_test::FullName;
using archive_test::List;
using archive_test::ListImage;
using archive_test::Poke32;
using archive_test::ProgressLog;
using archive_test::Put32;
using archive_test::TempFile;

const ArchiveFormat* const kFormat = &kNitroplusFormat;
using pak_writer::Deflate;
using pak_writer::kUnread;
using pak_writer::Pattern;
using pak_writer::PakWriter;
using pak_writer::PckWriter;

// The method field may fill its 8 bytes without a terminator, so the length is bounded instead of
// trusting strlen.
std::string MethodOf(const EntryInfo& entry) { return std::string(entry.method, strnlen(entry.method, 8)); }

// Every record that reaches the host has its private fields cleared.
void ExpectHostRecord(const EntryInfo& entry) {
  EXPECT_EQ(entry.timestamp, 0u);
  EXPECT_EQ(entry.crc, 0u);
}

// The 64 KiB step scheme for `size` bytes: step calls (n, total) with n rising
// from 0 and at most total, then the final (total, total). A decoder whose
// output jumps over a step boundary may leave a step out. Hosts divide by
// total, so an entry of one step counts total 1.
void ExpectStepwise(const std::vector<std::pair<int, int>>& calls, uint32_t size) {
  // For 200000 bytes this is 199999 >> 16 = 3. For size 0 the unsigned subtraction wraps to
  // 0xFFFFFFFF, so the expected total is 65535 and the last call must be (65535, 65535).
  const int total = std::max(1, static_cast<int>((size - 1u) >> 16));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(total, total));
  if (size != 0) {
    EXPECT_EQ(calls.front(), std::make_pair(0, total));
  }
  // The final call is left out because it may repeat the last step: with total 3, step (3, 3) can
  // be followed by the closing (3, 3). Among the steps themselves n must rise strictly.
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, total);
    EXPECT_LE(calls[i].first, total);
    if (i > 0) {
      EXPECT_GT(calls[i].first, calls[i - 1].first);
    }
  }
}

// Stored copies move whole chunks, so they report every step.
std::vector<std::pair<int, int>> StoredSteps(uint32_t size) {
  const int total = std::max(1, static_cast<int>((size - 1u) >> 16));
  std::vector<std::pair<int, int>> calls;
  // For 100000 bytes this gives (0, 1) and (1, 1), and the closing call adds a second (1, 1).
  // Without the size test an empty entry would wrap and yield 65536 steps.
  for (uint32_t step = 0; size != 0 && step <= ((size - 1) >> 16); ++step) calls.emplace_back(step, total);
  calls.emplace_back(total, total);
  return calls;
}

// The parameter is the PAK version written into the archive.
class PakVersions : public testing::TestWithParam<uint32_t> {};

TEST_P(PakVersions, ListsAndExtractsStoredDeflateAndEmptyEntries) {
  const std::string text = "stored entry\n";
  const std::string music = Pattern(200000, 7);
  PakWriter pak;
  pak.version = GetParam();
  pak.Stored("readme.txt", text);
  pak.Deflated("bgm\\theme.ogg", music);
  // The record claims 5 packed bytes, yet the listing must show 0 for both sizes, since nothing is
  // unpacked.
  pak.Record("se/empty.wav", 0, 1, "", 5);  // deflate flag, nothing unpacked: "raw"
  pak.Stored("voice/\x83\x5C.txt", "sjis");  // 0x5C is a trail byte here, not a separator
  TempFile file("a.pak", pak.Build());

  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 4u);
  struct Expected {
    const char* method;
    const char* path;
    const char* filename;
    uint32_t compsize;
    uint32_t filesize;
    const std::string* content;
  };
  const std::string empty;
  const std::string sjis = "sjis";
  const Expected expected[] = {
      {"raw", "", "readme.txt", static_cast<uint32_t>(text.size()), static_cast<uint32_t>(text.size()), &text},
      {"deflate", "bgm\\", "theme.ogg", static_cast<uint32_t>(Deflate(music).size()), 200000, &music},
      {"raw", "se/", "empty.wav", 0, 0, &empty},
      {"raw", "voice/", "\x83\x5C.txt", 4, 4, &sjis},
  };
  // An entry's position is the offset of its record in the unpacked index. A record takes 24 bytes
  // plus its name, so "readme.txt" puts the second record at 34.
  uint32_t position = 0;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].filename);
    const EntryInfo& entry = listing.entries[i];
    EXPECT_EQ(MethodOf(entry), expected[i].method);
    EXPECT_STREQ(entry.path, expected[i].path);
    EXPECT_STREQ(entry.filename, expected[i].filename);
    EXPECT_EQ(entry.compsize, expected[i].compsize);
    EXPECT_EQ(entry.filesize, expected[i].filesize);
    EXPECT_EQ(entry.position, position);
    ExpectHostRecord(entry);
    // Path and file name together give back the full stored name here, as none of these names is
    // long enough to be cut.
    position += 24 + static_cast<uint32_t>(strlen(entry.path) + strlen(entry.filename));

    ProgressLog log;
    const archive_test::Extraction memory = ExtractToMemory(kFormat, file, entry, &log);
    EXPECT_EQ(memory.result, kSpiOk);
    EXPECT_EQ(memory.data, *expected[i].content);
    ExpectStepwise(log.calls, entry.filesize);
    const archive_test::Extraction onDisk = ExtractToFile(kFormat, file, entry.position);
    EXPECT_EQ(onDisk.result, kSpiOk);
    EXPECT_EQ(onDisk.data, *expected[i].content);
  }
}

TEST_P(PakVersions, FindsAnEntryByName) {
  PakWriter pak;
  pak.version = GetParam();
  pak.Stored("a.txt", "first");
  pak.Deflated("Dir/B.txt", "second");
  TempFile file("a.pak", pak.Build());
  EntryInfo entry;
  EXPECT_EQ(FrameGetFileInfo(kFormat, file.path(), 0, "Dir/B.txt", 0, &entry), kSpiOk);
  // The record of "a.txt" comes first and takes 24 + 5 = 29 bytes.
  EXPECT_EQ(entry.position, 29u);
  ExpectHostRecord(entry);
  EXPECT_EQ(ExtractToMemory(kFormat, file, entry).data, "second");
  // Lookup respects case unless flag 0x80 is given, so the same spelling fails here and succeeds
  // in the next call.
  EXPECT_EQ(FrameGetFileInfo(kFormat, file.path(), 0, "dir/b.txt", 0, &entry), kSpiNotFound);
  EXPECT_EQ(FrameGetFileInfo(kFormat, file.path(), 0, "dir/b.txt", 0x80, &entry), kSpiOk);
}

INSTANTIATE_TEST_SUITE_P(Tarkfen, PakVersions, testing::Values(1u, 2u));

TEST(PakHead, VersionTwoIsRecognisedWhateverItsReservedBytesHold) {
  PakWriter pak;
  pak.version = 2;
  pak.Stored("x", "y");
  // The filler 0x78 is also the first byte of a common zlib header, so reserved bytes that look
  // like the start of a stream must not mislead the check.
  for (const char filler : {'\0', '\xFF', '\x78'}) {
    const std::string image = pak.Assemble(Deflate(pak.index), static_cast<uint32_t>(pak.index.size()), filler);
    TempFile file("v2.pak", image);
    std::string head = image;
    // The host passes a 512-byte head, so the image is cut or padded with zeros to that length.
    // The buffer travels as an integer-typed pointer.
    head.resize(512, '\0');
    EXPECT_EQ(FrameIsSupported(kFormat, file.path(), reinterpret_cast<SpiWord>(head.data())), 1);
    EXPECT_EQ(ListImage(kFormat, image).entries.size(), 1u);
  }
}

// A PCK head that also passes every PAK test but the version: PAK is tried
// first, so only the version keeps it a PCK.
TEST(PakHead, VersionThreeFallsThroughToPck) {
  // The length is chosen for its bytes: 0x9C78 in little-endian order is 0x78 0x9C, a valid zlib
  // header, and it lands where a version 1 PAK has its index stream.
  const std::string first(0x9C78, 'F');
  std::string image;
  Put32(&image, 3);          // two entries
  Put32(&image, 8);          // names area
  Put32(&image, kUnread);
  Put32(&image, 2);          // o(0): data may start anywhere
  Put32(&image, 0x9C78);     // s(0): bytes 0x78 0x9C at offset 16
  Put32(&image, kUnread);
  Put32(&image, 0x9C78);     // o(1) = s(0)
  Put32(&image, 3);
  Put32(&image, kUnread);
  image += "h\rA\rB.x\r";
  // The two dashes and 0x9C76 bytes of 'F' fill 0x9C78 bytes, so the second entry's offset falls
  // exactly on "BBB".
  image += "--" + first.substr(0, 0x9C76) + "BBB";
  TempFile file("v3.pck", image);

  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(MethodOf(listing.entries[0]), "unknown");
  EXPECT_STREQ(listing.entries[1].filename, "B.x");
  EXPECT_EQ(ExtractToMemory(kFormat, file, listing.entries[1]).data, "BBB");

  // The I/O error shows that the head was accepted as a PAK and that a failed index does not lead
  // on to a second try as PCK.
  Poke32(&image, 0, 1);  // now a PAK whose index is no zlib stream
  EXPECT_EQ(ListImage(kFormat, image).result, kSpiIoError);
}

TEST(PakIndex, InflatedIndexShorterThanDeclaredIsAccepted) {
  PakWriter pak;
  pak.Stored("one", "1");
  pak.Stored("two", "22");
  // The zero tail is never walked: the count says two records.
  TempFile file("short.pak", pak.Assemble(Deflate(pak.index), static_cast<uint32_t>(pak.index.size()) + 100));
  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(ExtractToMemory(kFormat, file, listing.entries[1]).data, "22");
}

TEST(PakIndex, DamagedIndexesAreRejected) {
  struct Case {
    const char* what;
    // Gets a fresh writer holding two good entries, damages it and returns the image. The lambdas
    // capture nothing, so they convert to a plain function pointer.
    std::string (*make)(PakWriter*);
    int expected;
  };
  const Case cases[] = {
      {"index inflates past its declared size",
       [](PakWriter* pak) { return pak->Assemble(Deflate(pak->index), static_cast<uint32_t>(pak->index.size()) - 1); },
       kSpiIoError},
      {"corrupt index stream",
       [](PakWriter* pak) {
         std::string packed = Deflate(pak->index);
         // The first two bytes stay, so the zlib header still passes the head check and the
         // failure comes from inflating. That is why an I/O error is expected and not
         // kSpiNotArchive.
         for (size_t i = 2; i < packed.size(); ++i) packed[i] = static_cast<char>(~packed[i]);
         return pak->Assemble(packed, static_cast<uint32_t>(pak->index.size()));
       },
       kSpiIoError},
      {"archive ends inside the stored index",
       [](PakWriter* pak) {
         // With no entry data behind it, the index is the end of the image, so cutting 3 bytes
         // shortens the index itself.
         pak->data.clear();
         std::string image = pak->Build();
         return image.substr(0, image.size() - 3);
       },
       kSpiIoError},
      {"one record more than the index holds",
       [](PakWriter* pak) {
         // The index still holds two records, so walking to a third runs off its end.
         ++pak->count;
         return pak->Build();
       },
       kSpiIoError},
      {"name length runs past the index",
       [](PakWriter* pak) {
         // The first 4 bytes of a record are its name length. The whole index here is (24 + 1) +
         // (24 + 3) = 52 bytes, far less than 1000.
         Poke32(&pak->index, 0, 1000);
         return pak->Build();
       },
       kSpiIoError},
      {"declared index size out of all proportion",
       [](PakWriter* pak) { return pak->Assemble(Deflate(pak->index), 0xFFFFFFF0u); }, kSpiIoError},
      {"no entries", [](PakWriter* pak) {
         // A count of zero is refused as not being an archive, unlike the damaged indexes above,
         // which are recognised first and then fail.
         pak->count = 0;
         return pak->Build();
       },
       kSpiNotArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PakWriter pak;
    pak.Stored("a", "1");
    pak.Deflated("b/c", "22");
    TempFile file("bad.pak", c.make(&pak));
    EXPECT_EQ(List(kFormat, file).result, c.expected);
  }
}

// Packers write the index at any level, some with a smaller window: each
// zlib header they make is taken, and only those.
TEST(PakIndex, EveryZlibLevelAndWindow) {
  struct Case {
    int level;
    int window;
    // The high half of the first byte is the window exponent minus 8, the low half is method 8:
    // window 12 gives 0x48. The second byte carries the level class and makes the pair a multiple
    // of 31, as in 0x789C = 30876 = 31 x 996.
    uint8_t first, second;  // the header zlib writes
  };
  const Case cases[] = {
      {0, 15, 0x78, 0x01}, {1, 15, 0x78, 0x01}, {6, 15, 0x78, 0x9C}, {9, 15, 0x78, 0xDA},
      {4, 15, 0x78, 0x5E}, {9, 9, 0x18, 0xD3},  {6, 12, 0x48, 0x89},
  };
  for (const uint32_t version : {1u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("version " + std::to_string(version) + ", level " + std::to_string(c.level) + ", window " +
                   std::to_string(c.window));
      PakWriter pak;
      pak.version = version;
      pak.indexLevel = c.level;
      pak.indexWindow = c.window;
      pak.Stored("readme.txt", "stored");
      pak.Deflated("bgm/theme.txt", Pattern(70000, 4));
      const std::string image = pak.Build();
      // Confirms that the writer really produced the header this case is about; otherwise the
      // checks below could pass without testing it. IndexStart is asked because the loop runs over
      // both versions.
      ASSERT_EQ(static_cast<uint8_t>(image[pak.IndexStart()]), c.first);
      ASSERT_EQ(static_cast<uint8_t>(image[pak.IndexStart() + 1]), c.second);
      TempFile file("level.pak", image);
      std::string head = image.substr(0, 512);
      head.resize(512, '\0');
      EXPECT_EQ(FrameIsSupported(kFormat, file.path(), reinterpret_cast<SpiWord>(head.data())), 1);
      const archive_test::Listing listing = List(kFormat, file);
      ASSERT_EQ(listing.result, kSpiOk);
      ASSERT_EQ(listing.entries.size(), 2u);
      EXPECT_EQ(ExtractToMemory(kFormat, file, listing.entries[0]).data, "stored");
      EXPECT_EQ(ExtractToFile(kFormat, file, listing.entries[1].position).data, Pattern(70000, 4));
    }
  }

  // Two bytes that no zlib stream starts with leave the head unrecognised.
  PakWriter pak;
  pak.Stored("a", "1");
  const std::string good = pak.Build();
  // Apart from the first, each pair is a multiple of 31, such as 0x8898 = 34968 = 31 x 1128, so
  // the check value alone would let it through. The last pair names method 0 where zlib uses 8.
  const uint8_t notZlib[][2] = {
      {0x78, 0x9D},  // check value off by one
      {0x88, 0x98},  // a 64 KiB window (check value right)
      {0x77, 0x85},  // method 7
      {0x78, 0xBB},  // preset dictionary
      {0x00, 0x00},
  };
  for (const auto& bytes : notZlib) {
    SCOPED_TRACE(static_cast<int>(bytes[0]) * 256 + bytes[1]);
    std::string image = good;
    // Offset 16 is where this archive's index stream begins. The rest stays intact, so a refusal
    // can come from these two bytes alone.
    image[16] = static_cast<char>(bytes[0]);
    image[17] = static_cast<char>(bytes[1]);
    EXPECT_EQ(ListImage(kFormat, image).result, kSpiNotArchive);
  }
}

// A name longer than the host's fields hold is listed cut at a character
// boundary, keeping its extension, and extracts under that name; the other
// entries are untouched. Only names beyond the longest readable one fail.
TEST(PakNames, LongNamesAreListedCut) {
  // The listed name keeps 199 bytes: the 4 of ".ogg" and the first 195 of the stem.
  const std::string longFile = std::string(206, 'f') + ".ogg";          // 210 bytes
  // The folder part is cut to 199 bytes as well, but its closing separator survives: 198 letters
  // and the backslash. The file name is a separate field and stays whole.
  const std::string longFolder = std::string(205, 'd') + "\\x.txt";    // folder part of 206
  std::string sjis;  // 2-byte characters: the cut falls between them
  for (int i = 0; i < 110; ++i) sjis += "\x82\xA0";
  sjis += ".txt";
  PakWriter pak;
  pak.Stored("short.txt", "short");
  pak.Stored(longFile, "long file");
  pak.Deflated(longFolder, "long folder");
  pak.Stored(sjis, "kana");
  TempFile file("long.pak", pak.Build());
  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 4u);
  EXPECT_EQ(FullName(listing.entries[0]), "short.txt");
  EXPECT_EQ(FullName(listing.entries[1]), std::string(195, 'f') + ".ogg");
  EXPECT_EQ(std::string(listing.entries[2].path), std::string(198, 'd') + "\\");
  EXPECT_STREQ(listing.entries[2].filename, "x.txt");
  // There is room for 195 bytes before ".txt", but that would split a 2-byte character, so the cut
  // falls back to 194, which is 97 characters.
  EXPECT_EQ(FullName(listing.entries[3]), sjis.substr(0, 194) + ".txt");
  const std::string contents[] = {"short", "long file", "long folder", "kana"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EntryInfo entry;
    // The host knows just the cut name, so looking that up has to lead back to the same record.
    ASSERT_EQ(FrameGetFileInfo(kFormat, file.path(), 0, FullName(listing.entries[i]).c_str(), 0, &entry), kSpiOk);
    EXPECT_EQ(entry.position, listing.entries[i].position);
    ExpectHostRecord(entry);
    EXPECT_EQ(ExtractToMemory(kFormat, file, entry).data, contents[i]);
  }

  // PCK names go through the same cut, and the entry after the long one still gets its own name.
  PckWriter pck;
  pck.Add(longFile, "long");
  pck.Add("b", "b");
  const archive_test::Listing names = ListImage(kFormat, pck.Build());
  ASSERT_EQ(names.result, kSpiOk);
  EXPECT_EQ(FullName(names.entries[0]), std::string(195, 'f') + ".ogg");
  EXPECT_EQ(FullName(names.entries[1]), "b");

  PakWriter tooLong;
  // One byte past the limit makes the listing as a whole fail, not just this entry.
  tooLong.Stored(std::string(kLongestEntryName + 1, 'n'), "no");
  EXPECT_EQ(ListImage(kFormat, tooLong.Build()).result, kSpiIoError);
}

TEST(PakExtraction, BadPositionsAndBrokenEntryDataFail) {
  PakWriter pak;
  pak.Stored("a.bin", "stored");
  pak.Deflated("b.bin", Pattern(70000, 3));
  // An unknown method does not spoil the listing. The entry is shown as "unknown", and extracting
  // it is what fails.
  pak.Record("c.bin", 4, 2, "????", 4);  // a method this plug-in does not know
  TempFile file("e.pak", pak.Build());
  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  EXPECT_EQ(MethodOf(listing.entries[2]), "unknown");
  EXPECT_EQ(ExtractToMemory(kFormat, file, listing.entries[2]).result, kSpiNotArchive);

  // Only the start of a record selects an entry; nothing else is read as one.
  const uint32_t indexSize = static_cast<uint32_t>(pak.index.size());
  // The first record covers bytes 0 to 28, so 1, 4 and 28 lie inside it. The index size is the
  // first offset after the last record, and the remaining two lie beyond that.
  for (const uint32_t position : {1u, 4u, 28u, indexSize, indexSize + 24, 0xFFFFFFFFu}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(ExtractToMemory(kFormat, file, position, 16).result, kSpiIoError);
  }

  struct Case {
    const char* what;
    std::string payload;
  };
  const std::string content = Pattern(70000, 3);
  const std::string packed = Deflate(content);
  std::string corrupt = packed;
  // Starting at 10 leaves the stream's header intact, so the damage is met while inflating.
  for (size_t i = 10; i < 40; ++i) corrupt[i] = '\xFF';
  const Case cases[] = {
      {"archive ends inside the stream", packed.substr(0, packed.size() / 2)},
      {"corrupt stream", corrupt},
      {"stream that asks for a preset dictionary", Deflate(content, "dictionary")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PakWriter broken;
    // The recorded packed size is that of the damaged payload, so the record agrees with the
    // archive and the fault lies in the stream alone. In the first case the stream simply stops
    // halfway.
    broken.Record("d.bin", static_cast<uint32_t>(content.size()), 1, c.payload,
                  static_cast<uint32_t>(c.payload.size()));
    TempFile brokenFile("d.pak", broken.Build());
    // Position 0 is the archive's sole record. The size passed is the one the intact content would
    // have.
    EXPECT_EQ(ExtractToMemory(kFormat, brokenFile, 0, static_cast<uint32_t>(content.size())).result, kSpiIoError);
  }
}

// One open archive, as the command-line tool holds it, asked for records in
// any order: every record start is one, before or after the last one found,
// and no position inside a record is.
TEST(PakExtraction, OneOpenArchiveFindsItsRecordsInAnyOrder) {
  PakWriter pak;
  // Names of different lengths give uneven record starts: 0, 29, 59 and 90. A search that assumed
  // a fixed record size would miss them.
  const char* names[] = {"a.bin", "bb.bin", "ccc.bin", "d.bin"};
  for (const char* name : names) pak.Stored(name, name);
  TempFile file("o.pak", pak.Build());
  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 4u);
  ArchiveSource archive;
  ASSERT_EQ(OpenArchive(kFormat, file.path(), 0, 0, &archive), kSpiOk);
  const uint32_t start[] = {listing.entries[0].position, listing.entries[1].position, listing.entries[2].position,
                            listing.entries[3].position};
  // The order jumps forwards and back. Each failing position is followed by a valid one, so a
  // failed search must leave the open archive usable for the next.
  const struct {
    uint32_t position;
    int result;
  } asks[] = {{start[2], kSpiOk},     {start[0], kSpiOk},     {start[3], kSpiOk},     {start[1], kSpiOk},
              {start[2] + 1, kSpiIoError}, {start[3], kSpiOk}, {start[1] + 4, kSpiIoError}, {start[0], kSpiOk}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.position);
    uint32_t offset = 0;
    uint32_t present = 0;
    EXPECT_EQ(EntryDataPresent(kFormat, &archive, ask.position, &offset, &present), ask.result);
  }
  CloseArchive(kFormat, &archive);
}

TEST(PakExtraction, CallbackStopsStoredAndDeflateEntries) {
  PakWriter pak;
  pak.Stored("a.bin", "stored");
  pak.Deflated("b.bin", "deflated");
  TempFile file("stop.pak", pak.Build());
  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  for (const EntryInfo& entry : listing.entries) {
    SCOPED_TRACE(entry.filename);
    ProgressLog log;
    // Both entries are smaller than one 64 KiB step, so stopping this early also covers entries
    // that are done almost at once.
    log.stopAfter = 1;
    const archive_test::Extraction memory = ExtractToMemory(kFormat, file, entry, &log);
    EXPECT_EQ(memory.result, kSpiAborted);
    // An aborted extraction must not hand the host a memory handle, since the host would take it
    // for a finished result.
    EXPECT_FALSE(memory.handleSet);
    ProgressLog fileLog;
    fileLog.stopAfter = 1;
    const archive_test::Extraction onDisk = ExtractToFile(kFormat, file, entry.position, &fileLog);
    EXPECT_EQ(onDisk.result, kSpiAborted);
    // The file side must leave no partial content either.
    EXPECT_EQ(onDisk.data, "");
  }
}

TEST(Pck, ListsOneEntryWithoutOffsetChain) {
  std::string image;
  // The stored number counts the texts in the names area, and the first of those belongs to no
  // entry, so 2 means one entry.
  Put32(&image, 2);
  Put32(&image, 10);  // "head\rsolo\r"
  Put32(&image, kUnread);
  // With a single entry there is no next offset to compare with, so a start other than 0 has to be
  // accepted and honoured.
  Put32(&image, 3);  // the only entry starts 3 bytes into the data area
  Put32(&image, 4);
  Put32(&image, kUnread);
  image += "head\rsolo\r";
  image += "---only";
  TempFile file("one.pck", image);
  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_STREQ(listing.entries[0].filename, "solo");
  // In a PCK the position is the offset of the entry's record among the records, counted without
  // the 12-byte header.
  EXPECT_EQ(listing.entries[0].position, 0u);
  EXPECT_EQ(listing.entries[0].filesize, 4u);
  ExpectHostRecord(listing.entries[0]);
  EXPECT_EQ(ExtractToFile(kFormat, file, 0).data, "only");
}

TEST(Pck, ListsSeveralEntriesAndExtractsEachByPosition) {
  PckWriter pck;
  pck.Add("sys\\start.txt", "alpha");
  // An empty entry in the middle: the next one starts at the same data offset, and the names must
  // not shift.
  pck.Add("b.txt", "");
  pck.Add("data/c.bin", Pattern(100000, 9));
  pck.Add("d", "delta");
  TempFile file("many.pck", pck.Build());
  const archive_test::Listing listing = List(kFormat, file);
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 4u);
  const char* const names[] = {"sys\\start.txt", "b.txt", "data/c.bin", "d"};
  const std::string contents[] = {"alpha", "", Pattern(100000, 9), "delta"};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    const EntryInfo& entry = listing.entries[i];
    EXPECT_EQ(FullName(entry), names[i]);
    EXPECT_EQ(MethodOf(entry), "unknown");
    // PCK records have a fixed size of 12 bytes, so the third entry is at 24.
    EXPECT_EQ(entry.position, 12 * i);
    EXPECT_EQ(entry.compsize, contents[i].size());
    ExpectHostRecord(entry);
    // GetFile reads only its own record, whatever the name walk gives it.
    ProgressLog log;
    EXPECT_EQ(ExtractToMemory(kFormat, file, entry, &log).data, contents[i]);
    // Stored data is compared with the exact list of calls, where ExpectStepwise would allow
    // missing steps. The empty "b.txt" expects the single call (65535, 65535).
    EXPECT_EQ(log.calls, StoredSteps(entry.filesize));
  }
  // Lookup walks the names in record order.
  EntryInfo entry;
  ASSERT_EQ(FrameGetFileInfo(kFormat, file.path(), 0, "data/c.bin", 0, &entry), kSpiOk);
  EXPECT_EQ(entry.position, 24u);
  EXPECT_STREQ(entry.path, "data/");
  EXPECT_EQ(FrameGetFileInfo(kFormat, file.path(), 0, "pack header", 0, &entry), kSpiNotFound);
}

TEST(Pck, NamesAreaStartingWithCarriageReturn) {
  PckWriter pck;
  // The empty text still counts as the first one. If it were skipped, "first" would be taken for
  // it and the names would move up by one entry.
  pck.names = "\r";  // an empty first text
  pck.Add("first", "1");
  pck.Add("second", "2");
  const archive_test::Listing listing = ListImage(kFormat, pck.Build());
  ASSERT_EQ(listing.result, kSpiOk);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_STREQ(listing.entries[0].filename, "first");
  EXPECT_STREQ(listing.entries[1].filename, "second");
}

TEST(Pck, DamagedArchivesAreRejected) {
  struct Case {
    const char* what;
    // Changes a good image of three entries in place: a 12-byte header, 36 bytes of records, then
    // 8 bytes of names at offset 48. The second and third data offsets are therefore at 24 and 36.
    void (*damage)(std::string* image);
    int expected;
  };
  const Case cases[] = {
      {"N = 1", [](std::string* image) { Poke32(image, 0, 1); }, kSpiNotArchive},
      {"second offset is not the first size", [](std::string* image) { Poke32(image, 24, 4); }, kSpiNotArchive},
      {"third offset is not the sum", [](std::string* image) { Poke32(image, 36, 7); }, kSpiNotArchive},
      {"last name has no carriage return", [](std::string* image) { (*image)[12 + 36 + 7] = 'X'; }, kSpiIoError},
      {"names area past the archive", [](std::string* image) { Poke32(image, 4, 60000); }, kSpiIoError},
      {"names area larger than four texts could be", [](std::string* image) { Poke32(image, 4, 0x7FFFFFF0); },
       kSpiNotArchive},
      {"entry count beyond the archive",
       [](std::string* image) {
         // The names area is raised along with the count, so 100 texts of at least one byte each
         // could fit and the head is accepted. The 99 records then need 1188 bytes, which the
         // image does not have.
         Poke32(image, 0, 100);
         Poke32(image, 4, 100);
       },
       kSpiIoError},
      {"names area too small for its texts", [](std::string* image) { Poke32(image, 0, 100); }, kSpiNotArchive},
      // 12 x 0x1FFFFF + 0xFFFFFF00 wraps 32 bits: the records would overlap the names.
      {"index size wraps 32 bits",
       [](std::string* image) {
         // The records take 0x17FFFF4 bytes, and the 32-bit sum with the names comes to 0x17FFEF4,
         // less than the records alone. A size check on that sum would be fooled.
         Poke32(image, 0, 0x200000);
         Poke32(image, 4, 0xFFFFFF00);
       },
       kSpiIoError},
      {"more entries than any listing holds",
       [](std::string* image) {
         // Both fields are equal, so each text could still have its one byte. The count itself is
         // what has to be refused.
         Poke32(image, 0, 0x01000000);
         Poke32(image, 4, 0x01000000);
       },
       kSpiNotArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PckWriter pck;
    pck.names = "h\r";
    // The sizes 3, 2 and 1 give the offsets 0, 3 and 5, so the 4 and 7 written by the offset cases
    // break the chain.
    pck.Add("a", "111");
    pck.Add("b", "22");
    pck.Add("c", "3");  // names area "h\ra\rb\rc\r": the last CR is at 7
    std::string image = pck.Build();
    c.damage(&image);
    TempFile file("bad.pck", image);
    EXPECT_EQ(List(kFormat, file).result, c.expected);
  }

  PckWriter pck;
  pck.Add("a", "1");
  pck.Add("b", "2");
  TempFile file("pos.pck", pck.Build());
  // The valid positions are 0 and 12. The values 6 and 13 are not record starts, 24 is one record
  // too far, and 0xFFFFFFF4 would wrap to 0 once the 12-byte header is added.
  for (const uint32_t position : {6u, 13u, 24u, 0xFFFFFFF4u}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(ExtractToMemory(kFormat, file, position, 1).result, kSpiIoError);
  }
}

// GetFile reads one record; extracted into a folder, each entry is named by
// its own name from the names area, not by the first one.
TEST(Pck, ExtractionToAFolderNamesEachEntryByItsOwnName) {
  PckWriter pck;
  pck.Add("sys\\start.txt", "alpha");
  pck.Add("b.txt", "beta");
  pck.Add("data/c.bin", "gamma");
  TempFile file("named.pck", pck.Build());
  // Used for its unique path, at which a directory is made instead of a file.
  TempFile folder("folder");
  std::filesystem::remove_all(folder.path());  // what a failed run may have left
  ASSERT_EQ(mkdir(folder.path(), 0777), 0);
  const char* const names[] = {"c.bin", "start.txt", "b.txt"};  // out of order on purpose
  const uint32_t positions[] = {24, 0, 12};
  const char* const contents[] = {"gamma", "alpha", "beta"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    // The destination is a folder, so the extraction has to find the file name itself from the
    // record's place in the archive.
    EXPECT_EQ(FrameGetFile(kFormat, file.path(), positions[i], const_cast<char*>(folder.path()), 0, nullptr, 0), kSpiOk);
    // The folder part of the stored name is dropped, with either separator: "sys\start.txt" is
    // written as "start.txt" directly in the folder.
    const std::string written = std::string(folder.path()) + "/" + names[i];
    EXPECT_EQ(archive_test::ReadFileBytes(written), contents[i]);
    std::remove(written.c_str());
  }
  std::filesystem::remove_all(folder.path());
}

}  // namespace
