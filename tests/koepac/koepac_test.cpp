// KOEPAC archives built here, listed and extracted as WAVE files through the
// frame's exports; ffmpeg reads the WAVE files back where it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "spi/koepac/koepac_archive.h"
#include "tests/koepac/koe_writer.h"
#include "tests/support/archive_test_support.h"

namespace {

using archive_test::ExtractToFile;
using archive_test::ExtractToMemory;
using archive_test::List;
using archive_test::ListImage;
using archive_test::ProgressLog;
using archive_test::Put16;
using archive_test::Put32;
using archive_test::TempFile;

// Checks the KOEPAC reader from listing to decoded samples against numbers worked out in the
// tests. Most tests fill a KoeWriter, save its image in a TempFile and pass it to a listing or
// extraction helper. A sound is addressed by the file position of its record, 32 for the first.
// What comes back is a 44-byte WAVE header followed by 1024 16-bit samples for each block.
// ProgressLog records the (done, total) calls and can also stop the work part-way.
const ArchiveFormat* const kFormat = &kKoepacFormat;

using koe_writer::KoeWriter;

// The companding table by its definition: ±(2m² − 1) around 128, ends pinned.
int TableValue(uint32_t index) {
  // The formula alone would end at -32767 here and at 32257 for index 255, so both ends are set by
  // hand to reach the full 16-bit range.
  if (index == 0) return -32768;
  if (index == 255) return 32767;
  const int m = static_cast<int>(index) - 128;
  // Index 130 has m = 2 and gives 2 * 4 - 1 = 7; index 126 gives -7. The middle needs its own
  // case, because the formula at m = 0 would yield 1 and silence would no longer be 0.
  return m == 0 ? 0 : (m > 0 ? 1 : -1) * (2 * m * m - 1);
}

// Reads the little-endian 16-bit samples that follow the 44-byte header. The cast to int16_t
// restores the sign, and a wave of 44 bytes or fewer gives an empty vector.
std::vector<int> Samples(const std::string& wave) {
  std::vector<int> samples;
  for (size_t i = 44; i + 1 < wave.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(wave[i]) | (static_cast<uint8_t>(wave[i + 1]) << 8)));
  }
  return samples;
}

// The offset is not checked against the size, so callers assert the length of the data first.
uint32_t Field32(const std::string& bytes, size_t offset) {
  return ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

// Extracts the only sound of an archive into memory.
archive_test::Extraction ExtractOnly(const KoeWriter& koe, ProgressLog* log = nullptr) {
  TempFile file("one.koe", koe.Build());
  const archive_test::Listing listing = List(kFormat, file);
  // EXPECT rather than ASSERT, since a googletest ASSERT can only be used in a function that
  // returns void; the size check below guards the access to entry 0 instead.
  EXPECT_EQ(listing.result, kSpiOk);
  if (listing.entries.size() != 1) return {};
  return ExtractToMemory(kFormat, file, listing.entries[0], log);
}

TEST(KoepacListing, NamesNumbersSizesAndPositions) {
  KoeWriter koe;
  koe.sounds = {{7, {""}}, {65535, {"", std::string(1024, '\x80')}}, {0, {}}};
  koe.tail = "pad-pad-";  // the last record is read with the 8 bytes after it
  const std::string image = koe.Build();
  TempFile file("list.koe", image);
  for (const archive_test::Listing& listing : {List(kFormat, file), ListImage(kFormat, image)}) {
    ASSERT_EQ(listing.result, kSpiOk);
    ASSERT_EQ(listing.entries.size(), 3u);
    const char* const names[] = {"00000007.wav", "00065535.wav", "00000000.wav"};
    // Data start at 56: 2 bytes for sound 7, 4 + 1024 for sound 65535, the tail after.
    const uint32_t compsizes[] = {2, 1028, 8};
    // The size follows from the block count alone, as a block gives 1024 samples of 2 bytes
    // however short it is stored: two blocks make 4096 + 44 = 4140, and no blocks leave the
    // header.
    const uint32_t filesizes[] = {2048 + 44, 2 * 2048 + 44, 44};
    for (uint32_t i = 0; i < 3; ++i) {
      const EntryInfo& entry = listing.entries[i];
      EXPECT_STREQ(entry.method, "koepac");
      EXPECT_STREQ(entry.path, "");
      EXPECT_STREQ(entry.filename, names[i]);
      // The position is that of the 8-byte record, not of the sound's data: 32, 40 and 48.
      EXPECT_EQ(entry.position, 32 + 8 * i);
      // The stored size runs from a sound's data offset to the next sound's, or to the end of the
      // file for the last one. That is why sound 0, which has no blocks, is listed with the 8 tail
      // bytes.
      EXPECT_EQ(entry.compsize, compsizes[i]);
      EXPECT_EQ(entry.filesize, filesizes[i]);
      EXPECT_EQ(entry.timestamp, 0u);
      EXPECT_EQ(entry.crc, 0u);
    }
  }
  EntryInfo entry;
  EXPECT_EQ(FrameGetFileInfo(kFormat, file.path(), 0, "00065535.wav", 0, &entry), kSpiOk);
  EXPECT_EQ(entry.position, 40u);
  // A lookup needs the name as listed, with its leading zeros.
  EXPECT_EQ(FrameGetFileInfo(kFormat, file.path(), 0, "65535.wav", 0, &entry), kSpiNotFound);
}

TEST(KoepacListing, DamagedHeadsAndIndexes) {
  KoeWriter koe;
  koe.sounds = {{1, {""}}};
  const std::string image = koe.Build();  // the 2-byte data area is too short for the next record
  // The record ends at 40 and the file at 42, while reading the 8 bytes after the record needs 48.
  // The six bytes added in the next check are exactly what is lacking.
  EXPECT_EQ(ListImage(kFormat, image).result, kSpiIoError);
  EXPECT_EQ(ListImage(kFormat, image + "123456").result, kSpiOk);
  // One byte less than the 32-byte head.
  EXPECT_EQ(ListImage(kFormat, image.substr(0, 31)).result, kSpiIoError);
  std::string other = image + "123456";
  // Only the last letter of the signature changes, and the result becomes "not an archive" instead
  // of a read error.
  other[5] = 'D';
  EXPECT_EQ(ListImage(kFormat, other).result, kSpiNotArchive);
  // The third argument carries the address of the head in memory. The unpadded image is accepted
  // below although listing it fails, so recognition looks at less than listing does.
  EXPECT_EQ(FrameIsSupported(kFormat, "", reinterpret_cast<SpiWord>(other.data())), 0);
  EXPECT_EQ(FrameIsSupported(kFormat, "", reinterpret_cast<SpiWord>(image.data())), 1);
}

// Salvaging, as the command-line tool lists: a record whose data would begin
// inside the index is left out, and the records end where the first one's
// data begin, whatever the count says; the hosts' listing is unchanged.
TEST(KoepacListing, SalvageLeavesOutLyingRecords) {
  KoeWriter koe;
  koe.sounds = {{1, {"\x11"}}, {2, {"\x22"}}, {3, {"\x33"}}};
  koe.tail = "12345678";
  std::string image = koe.Build();
  // Three records fill the bytes from 32 to 56, so an offset of 36 points into the first of them.
  archive_test::Poke32(&image, 32 + 8 + 4, 36);  // the second sound's data, inside the index
  struct Case {
    const char* what;
    std::string image;
    std::vector<std::string> names;
  };
  std::string counted = image;
  // Offset 16 holds the count, which now claims 16777216 records. The first sound's data still
  // begin at 56, and that bounds the index at (56 - 32) / 8 = 3 records.
  archive_test::Poke32(&counted, 16, 0x01000000);
  for (const Case& c : {Case{"a data offset inside the index", image, {"00000001.wav", "00000003.wav"}},
                        Case{"and a count the archive cannot hold", counted, {"00000001.wav", "00000003.wav"}}}) {
    SCOPED_TRACE(c.what);
    TempFile file("lying.koe", c.image);
    ArchiveSource source;
    HLOCAL table = nullptr;
    ASSERT_EQ(OpenArchiveToSalvage(kFormat, file.path(), 0, 0, &source), kSpiOk);
    ASSERT_EQ(ListArchive(kFormat, &source, &table, nullptr, nullptr), kSpiOk);
    const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
    std::vector<std::string> names;
    // An entry with an empty method ends the table. The names are copied into strings here because
    // the table is freed before they are compared.
    for (uint32_t i = 0; entries[i].method[0] != '\0'; ++i) names.push_back(entries[i].filename);
    LocalUnlock(table);
    LocalFree(table);
    // Read while the source is still open, before CloseArchive takes it back.
    EXPECT_EQ(source.indexDamaged, 1u);
    CloseArchive(kFormat, &source);
    EXPECT_EQ(names, c.names);
  }
  EXPECT_EQ(List(kFormat, TempFile("lying.koe", image)).entries.size(), 3u);
  // An archive of no entries stays one.
  ArchiveSource empty;
  // Just the 32-byte head with a count of 0, so there is no first record whose data offset could
  // bound the index.
  TempFile none("none.koe", KoeWriter().Build());
  EXPECT_EQ(OpenArchiveToSalvage(kFormat, none.path(), 0, 0, &empty), kSpiOk);
  CloseArchive(kFormat, &empty);
}

TEST(KoepacWave, HeaderCarriesRateAndSizes) {
  struct Case {
    uint32_t rate;
    uint32_t expectedRate;
  };
  // A rate of 0 in the archive stands for 22050 Hz; other rates pass through unchanged.
  for (const Case c : {Case{0, 22050}, Case{44100, 44100}, Case{8000, 8000}}) {
    SCOPED_TRACE(c.rate);
    KoeWriter koe;
    koe.rate = c.rate;
    koe.sounds = {{3, {"", ""}}};
    koe.tail = "12345678";
    const archive_test::Extraction wave = ExtractOnly(koe);
    ASSERT_EQ(wave.result, kSpiOk);
    ASSERT_EQ(wave.data.size(), 44u + 2 * 2048);
    EXPECT_EQ(wave.data.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 4140 - 8 = 4132, which is 36 + 4096.
    EXPECT_EQ(Field32(wave.data, 4), 36u + 2 * 2048);
    EXPECT_EQ(wave.data.substr(8, 8), "WAVEfmt ");
    // The explicit length keeps the zero bytes inside the literal. The fields are a format chunk
    // of 16 bytes, format 1 (PCM) and one channel.
    EXPECT_EQ(wave.data.substr(16, 8), std::string("\x10\0\0\0\x01\0\x01\0", 8));
    EXPECT_EQ(Field32(wave.data, 24), c.expectedRate);
    // Bytes per second: one channel of 2-byte samples.
    EXPECT_EQ(Field32(wave.data, 28), 2 * c.expectedRate);
    EXPECT_EQ(wave.data.substr(32, 8), std::string("\x02\0\x10\0data", 8));
    EXPECT_EQ(Field32(wave.data, 40), 2u * 2048);
    // A block of length 0 still takes its full 1024 samples, all of them silent.
    EXPECT_EQ(Samples(wave.data), std::vector<int>(2048, 0));
  }
}

TEST(KoepacWave, EmptySoundIsTheHeaderAloneWithOneProgressCall) {
  KoeWriter koe;
  koe.sounds = {{9, {}}};
  koe.tail = "12345678";
  ProgressLog log;
  const archive_test::Extraction wave = ExtractOnly(koe, &log);
  ASSERT_EQ(wave.result, kSpiOk);
  ASSERT_EQ(wave.data.size(), 44u);
  EXPECT_EQ(Field32(wave.data, 40), 0u);
  EXPECT_EQ(log.calls, (std::vector<std::pair<int, int>>{{1, 1}})) << "no block: one step, never a denominator of 0";
}

TEST(KoepacBlocks, StoredBlocksIndexTheTable) {
  std::string ramp(1024, '\0');
  // The cast keeps the low 8 bits, so the ramp runs through all 256 table indexes four times.
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<char>(k);
  KoeWriter koe;
  // A block of exactly 1024 bytes is stored: each byte is itself the table index of one sample.
  // Index 128 is silence, 0 and 255 are the two ends.
  koe.sounds = {{1, {std::string(1024, '\x80'), std::string(1024, '\x00'), std::string(1024, '\xFF'), ramp}}};
  koe.tail = "12345678";
  ProgressLog log;
  const archive_test::Extraction wave = ExtractOnly(koe, &log);
  ASSERT_EQ(wave.result, kSpiOk);
  const std::vector<int> samples = Samples(wave.data);
  ASSERT_EQ(samples.size(), 4u * 1024);
  EXPECT_EQ(std::vector<int>(samples.begin(), samples.begin() + 1024), std::vector<int>(1024, 0));
  EXPECT_EQ(std::vector<int>(samples.begin() + 1024, samples.begin() + 2048), std::vector<int>(1024, -32768));
  EXPECT_EQ(std::vector<int>(samples.begin() + 2048, samples.begin() + 3072), std::vector<int>(1024, 32767));
  // Values that pin the table: both ends, the odd squares near the middle.
  const int* table = &samples[3072];
  EXPECT_EQ(table[1], -32257);
  EXPECT_EQ(table[127], -1);
  EXPECT_EQ(table[129], 1);
  EXPECT_EQ(table[130], 7);
  EXPECT_EQ(table[254], 31751);
  // A strict rise over the whole table also catches swapped or repeated entries between the values
  // pinned above.
  for (int i = 1; i < 256; ++i) EXPECT_LT(table[i - 1], table[i]) << i;
  // One call comes before each block and a last one after them all, so four blocks make five
  // calls.
  EXPECT_EQ(log.calls, (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

// Blocks under 1024 bytes are read nibble by nibble, low half first, each code moving a table
// index that starts at 0. An odd code c adds (c + 1) / 2, an even one subtracts c / 2, modulo 256.
// Nibble 15 is an escape: the next two nibbles form one byte-sized code. Samples that the codes do
// not reach stay 0.
TEST(KoepacBlocks, NibbleCodes) {
  struct Case {
    const char* what;
    std::string codes;
    std::vector<int> indexes;  // table indexes of the first samples; the rest are silent
  };
  // The longest block that is still coded, one byte short of a stored one. Decoding has to stop
  // after 1024 samples with 1022 nibbles left over.
  std::string steady(1023, '\x33');  // nibble 3 everywhere: +2 per sample, wrapping
  std::vector<int> rising;
  // The step is added before the sample is taken, so the first index is 2, and sample 127 wraps
  // from 256 to 0.
  for (int k = 0; k < 1024; ++k) rising.push_back((2 * (k + 1)) & 255);
  // F1 08 gives the nibbles 1, 15, 8, 0: the index goes to 1, then the escape reads 0x08, which is
  // even, and 1 - 4 wraps to 253. 2F 01 gives 15, 2, 1, 0: the escape reads 0x12 = 18 and steps
  // down 9 to 247, and the final 0 holds it there. In 0F a single nibble follows the escape, so no
  // sample comes out.
  const Case cases[] = {
      {"nibble 1 then 0", "\x01", {1, 1}},
      {"escape takes the low nibble first", "\xF1\x08", {1, 253}},
      {"escape with an even byte steps down", "\x2F\x01", {247, 247}},
      {"escape cut by the end of the block", "\x0F", {}},
      {"odd nibble 15 escapes to 15: up by 8", std::string("\xFF\x00", 2), {8, 8}},
      {"1023 bytes: 2046 nibbles, 1024 samples", steady, rising},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KoeWriter koe;
    koe.sounds = {{1, {c.codes}}};
    koe.tail = "12345678";
    const archive_test::Extraction wave = ExtractOnly(koe);
    ASSERT_EQ(wave.result, kSpiOk);
    std::vector<int> expected(1024, 0);
    for (size_t k = 0; k < c.indexes.size() && k < expected.size(); ++k) expected[k] = TableValue(c.indexes[k]);
    EXPECT_EQ(Samples(wave.data), expected);
  }
}

// Had the index carried over, the third block would begin at 1 + 2 = 3 instead of 2. The empty
// block between them has to stay silent for the same reason.
TEST(KoepacBlocks, IndexRestartsInEveryBlock) {
  KoeWriter koe;
  koe.sounds = {{1, {"\x01", "", "\x03"}}};
  koe.tail = "12345678";
  const archive_test::Extraction wave = ExtractOnly(koe);
  ASSERT_EQ(wave.result, kSpiOk);
  const std::vector<int> samples = Samples(wave.data);
  ASSERT_EQ(samples.size(), 3u * 1024);
  EXPECT_EQ(samples[0], TableValue(1));
  EXPECT_EQ(samples[1024], 0);
  EXPECT_EQ(samples[2048], TableValue(2));
}

TEST(KoepacExtraction, BrokenDataAndStops) {
  struct Case {
    const char* what;
    uint32_t blocks;
    std::string data;  // what follows the only record: lengths, then blocks
  };
  // Lengths are little-endian: 01 04 is 1025, with all 1025 bytes present so that only the limit
  // can fail. Ten blocks need 20 bytes of lengths where 8 are given, and 00 04 promises 1024 bytes
  // where 1000 follow.
  const Case cases[] = {
      {"block length above 1024", 1, std::string("\x01\x04", 2) + std::string(1025, 'x')},
      {"archive ends inside the block lengths", 10, std::string(8, '\0')},
      {"archive ends inside a block", 1, std::string("\x00\x04", 2) + std::string(1000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put together by hand because KoeWriter derives the lengths from the blocks and cannot write
    // ones that disagree with them.
    std::string image = "KOEPAC";
    image.append(10, '\0');
    Put32(&image, 1);
    image.append(12, '\0');
    Put16(&image, 5);
    Put16(&image, c.blocks);
    // The data begin right after the 32-byte head and the single 8-byte record.
    Put32(&image, 40);
    TempFile file("bad.koe", image + c.data);
    const archive_test::Extraction onDisk = ExtractToFile(kFormat, file, 32);
    EXPECT_EQ(onDisk.result, kSpiIoError);
    EXPECT_FALSE(onDisk.handleSet);  // the header written first goes with the file
  }

  KoeWriter koe;
  koe.sounds = {{1, {"", ""}}};
  koe.tail = "12345678";
  TempFile file("stop.koe", koe.Build());
  ProgressLog log;
  // Stops at the first call, before any block has been decoded.
  log.stopAfter = 1;
  const archive_test::Extraction onDisk = ExtractToFile(kFormat, file, 32, &log);
  EXPECT_EQ(onDisk.result, kSpiAborted);
  EXPECT_FALSE(onDisk.handleSet);
  ProgressLog late;
  late.stopAfter = 3;  // the final (B, B) call
  // Both blocks are done by the third call, yet refusing it still turns the result into an abort
  // and no memory block is handed out.
  const archive_test::Extraction memory = ExtractToMemory(kFormat, file, 32, 2 * 2048 + 44, &late);
  EXPECT_EQ(memory.result, kSpiAborted);
  EXPECT_FALSE(memory.handleSet);
  EXPECT_EQ(late.calls, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
}

// ffmpeg, an independent WAVE reader, sees the same format and samples.
TEST(KoepacWave, FfmpegReadsTheExtractedFile) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  std::string ramp(1024, '\0');
  // 7 shares no factor with 256, so each run of 256 bytes visits every table index once, in a
  // scattered order.
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<char>(k * 7);
  KoeWriter koe;
  // One stored, one coded and one empty block, so the comparison covers all three ways a block is
  // filled.
  koe.sounds = {{12, {ramp, "\xF1\x08\x35\x9E", ""}}};
  koe.tail = "12345678";
  TempFile archive("ff.koe", koe.Build());
  TempFile wave("ff.wav");
  ASSERT_EQ(FrameGetFile(kFormat, archive.path(), 32, const_cast<char*>(wave.path()), 0, nullptr, 0), kSpiOk);
  TempFile raw("ff.raw");
  TempFile probe("ff.txt");
  // ffmpeg decodes the WAVE file to bare 16-bit little-endian samples; ffprobe then prints codec,
  // rate and channels on one line without keys. The && makes a failure of either one show in the
  // exit status.
  const std::string command = std::string("ffmpeg -v error -y -i '") + wave.path() + "' -f s16le '" + raw.path() +
                              "' && ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of " +
                              "compact=p=0:nk=1 '" + wave.path() + "' > '" + probe.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(archive_test::ReadFileBytes(probe.path()), "pcm_s16le|22050|1\n");
  // The raw samples have to equal the file from byte 44 on, which also confirms the header's
  // length and data size.
  EXPECT_EQ(archive_test::ReadFileBytes(raw.path()), archive_test::ReadFileBytes(wave.path()).substr(44));
}

}  // namespace
