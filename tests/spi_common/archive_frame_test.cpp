// The archive frame's reader, sink and name splitting, over a format that
// recognises anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "spi/common/archive_frame.h"

namespace {

bool AcceptAll(const uint8_t*, uint32_t, ArchiveSource*) { return true; }

ArchiveFormat TestFormat() {
  ArchiveFormat format = {};
  format.openHeadSize = 16;
  format.DetectArchive = AcceptAll;
  return format;
}

std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

// File and memory sources deliver the same bytes for the same seeks and reads,
// across the 8192-byte buffer's edges.
TEST(ArchiveSource, FileAndMemoryReadAlike) {
  const std::vector<uint8_t> image = Counting(30000);
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/spi_frame_src.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  const ArchiveFormat format = TestFormat();
  ArchiveSource file;
  ArchiveSource memory;
  ASSERT_EQ(OpenArchive(&format, path.c_str(), 0, 0, &file), kSpiOk);
  ASSERT_EQ(OpenArchive(&format, reinterpret_cast<const char*>(image.data()), 30000, 1, &memory), kSpiOk);
  struct Step {
    uint32_t seek;  // 0xFFFFFFFF: no seek
    uint32_t read;
  };
  const Step steps[] = {{0, 100}, {8190, 5}, {0xFFFFFFFF, 9000}, {8192, 1}, {100, 20000}, {29990, 50}, {5, 3}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seek);
    if (step.seek != 0xFFFFFFFF) {
      EXPECT_TRUE(SeekArchive(&file, step.seek));
      EXPECT_TRUE(SeekArchive(&memory, step.seek));
    }
    std::vector<uint8_t> a(step.read), b(step.read);
    const uint32_t got = ReadArchive(&file, a.data(), step.read);
    EXPECT_EQ(got, ReadArchive(&memory, b.data(), step.read));
    EXPECT_EQ(a, b);
  }
  // Seeking to exactly the end fails for an image; a file may go there and reads nothing.
  EXPECT_FALSE(SeekArchive(&memory, 30000));
  EXPECT_TRUE(SeekArchive(&file, 30000));
  uint8_t byte;
  EXPECT_EQ(ReadArchive(&file, &byte, 1), 0u);
  CloseArchive(&format, &file);
  CloseArchive(&format, &memory);
  std::remove(path.c_str());
}

TEST(ArchiveSource, OpenRules) {
  const ArchiveFormat format = TestFormat();
  ArchiveSource source;
  EXPECT_EQ(OpenArchive(&format, "/nonexistent/a", 0, 0, &source), kSpiIoError);
  CloseArchive(&format, &source);
  EXPECT_EQ(OpenArchive(&format, "x", 0, 2, &source), kSpiUnsupported);
  CloseArchive(&format, &source);
  ArchiveFormat strict = TestFormat();
  strict.openHeadMinimum = 16;  // a head shorter than this fails the open
  const uint8_t shortImage[8] = {};
  EXPECT_EQ(OpenArchive(&strict, reinterpret_cast<const char*>(shortImage), 8, 1, &source), kSpiIoError);
}

TEST(EntryName, SplitsAtTheLastSeparatorOutsideDoubleByteCharacters) {
  struct Case {
    const char* name;
    uint32_t directory;
  };
  const Case cases[] = {
      {"a\\b/c.wav", 4},    {"c.wav", 0},          {"d:x", 2},           {"\x95\x5C.txt", 0},
      {"a/\x95\x5C", 2},    {"\x95\x5C\\x", 3},    {"dir/", 4},          {"", 0},
      {"a/\x95", 2},  // a lead byte at the very end stands alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitEntryName(c.name, -1), c.directory);
    EXPECT_EQ(SplitEntryName(c.name, static_cast<int32_t>(std::strlen(c.name))), c.directory);
  }
  // With a length, bytes past it are not scanned.
  EXPECT_EQ(SplitEntryName("ab/cd/ef", 4), 3u);
}

TEST(EntryName, StoreCutsPartsThatDoNotFit) {
  ArchiveSource archive;
  std::memset(&archive, 0, sizeof(archive));
  char whole[kLongestEntryName + 1];
  archive.fullName = whole;
  EntryInfo entry;
  std::memset(&entry, 0x55, sizeof(entry));
  const std::string fits = std::string(198, 'd') + "/" + std::string(199, 'f');
  ASSERT_TRUE(StoreEntryName(&archive, &entry, fits.c_str(), static_cast<uint32_t>(fits.size())));
  EXPECT_EQ(archive.nameCut, 0u);
  EXPECT_EQ(std::string(entry.path), fits.substr(0, 199));
  EXPECT_EQ(std::string(entry.filename), std::string(199, 'f'));
  // A 200-byte path keeps its separator; a file name its extension, here with
  // 4 bytes left for a listing suffix.
  const std::string cut = std::string(199, 'd') + "/" + std::string(196, 'f') + ".txt";
  ASSERT_TRUE(StoreEntryName(&archive, &entry, cut.c_str(), static_cast<uint32_t>(cut.size()), 4));
  EXPECT_EQ(archive.nameCut, 1u);
  EXPECT_EQ(std::string(entry.path), std::string(198, 'd') + "/");
  EXPECT_EQ(std::string(entry.filename), std::string(191, 'f') + ".txt");
  EXPECT_EQ(std::string(whole), cut);
  EXPECT_EQ(entry.crc, 0x55555555u);  // nothing written past filename
  const std::string tooLong(kLongestEntryName + 1, 'n');
  EXPECT_FALSE(StoreEntryName(&archive, &entry, tooLong.c_str(), static_cast<uint32_t>(tooLong.size())));
}

TEST(OutputSink, MemoryKeepsExactlyTheCapacity) {
  const ArchiveFormat format = TestFormat();
  HLOCAL block = reinterpret_cast<HLOCAL>(1);
  OutputSink* sink = nullptr;
  ASSERT_EQ(OpenOutput(&format, reinterpret_cast<const char*>(&block), 5, 1, &sink), kSpiOk);
  EXPECT_EQ(block, nullptr);  // cleared at open
  EXPECT_EQ(WriteOutput(sink, "abc", 3), kSpiOk);
  EXPECT_EQ(WriteOutput(sink, "defgh", 5), kSpiOk);  // the excess is dropped
  EXPECT_EQ(sink->written, 5u);
  ASSERT_EQ(FinishOutput(sink), kSpiOk);
  CloseOutput(sink);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(LocalLock(block), "abcde", 5), 0);
  LocalFree(block);
  // Not finished: the block is freed and the variable stays null.
  ASSERT_EQ(OpenOutput(&format, reinterpret_cast<const char*>(&block), 5, 1, &sink), kSpiOk);
  CloseOutput(sink);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(OpenOutput(&format, "x", 5, 2, &sink), kSpiUnsupported);
  CloseOutput(sink);
}

int WINAPI Count(int number, int denominator, SpiInt user) {
  reinterpret_cast<std::vector<std::pair<int, int>>*>(user)->push_back({number, denominator});
  return 0;
}

TEST(Progress, OneCallPerSixtyFourKibStep) {
  std::vector<std::pair<int, int>> calls;
  ProgressReporter progress = {Count, reinterpret_cast<SpiInt>(&calls), 0, 0};
  StartSteps(&progress, 200000);
  for (uint32_t g : {0u, 100u, 65535u, 65536u, 70000u, 196608u, 199999u}) EXPECT_EQ(ReportStep(&progress, g), kSpiOk);
  const std::vector<std::pair<int, int>> expected = {{0, 3}, {1, 3}, {3, 3}};
  EXPECT_EQ(calls, expected);
  StartSteps(&progress, 0);
  EXPECT_EQ(progress.total, 65535u);  // (0 - 1) >> 16 in unsigned 32-bit
}

}  // namespace
