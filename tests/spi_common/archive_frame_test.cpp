// The archive frame's reader, sink and name splitting, over a format that
// recognises anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_copy.h"
#include "platform/test_hooks.h"
#include "spi/common/archive_frame.h"
#include "tests/support/archive_test_support.h"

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
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/spi_frame_src." +
                           std::to_string(getpid()) + ".bin";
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
  ASSERT_EQ(OpenOutput(&format, reinterpret_cast<const char*>(&block), nullptr, 5, 1, &sink), kSpiOk);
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
  ASSERT_EQ(OpenOutput(&format, reinterpret_cast<const char*>(&block), nullptr, 5, 1, &sink), kSpiOk);
  CloseOutput(sink);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(OpenOutput(&format, "x", nullptr, 5, 2, &sink), kSpiUnsupported);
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

// ---------------------------------------------------------------- as hosts call the exports

// A stored archive whose entries are listed from a table: entry i has the
// file name names[i] as it stands (no split, so any bytes reach the frame)
// and the archive's first sizes[i] bytes as its data.
struct TableArchive {
  std::vector<std::string> names;
  std::vector<uint32_t> sizes;
};
const TableArchive* gTable = nullptr;

bool DetectTable(const uint8_t*, uint32_t, ArchiveSource* source) {
  if (source != nullptr) {
    source->entryCount = static_cast<uint32_t>(gTable->names.size());
    source->indexStart = 0;
  }
  return true;
}

int ReadTableEntry(ArchiveSource*, uint32_t position, uint32_t, EntryInfo* entry, uint32_t* recordLength) {
  if (position >= gTable->names.size()) return kSpiIoError;
  std::memset(entry, 0, sizeof(*entry));
  std::memcpy(entry->method, "raw", 3);
  entry->position = position;
  entry->compsize = entry->filesize = gTable->sizes[position];
  std::memcpy(entry->path, "sub\\", 5);
  std::memcpy(entry->filename, gTable->names[position].data(), gTable->names[position].size());
  *recordLength = 1;
  return kSpiOk;
}

int ExtractTableEntry(ArchiveSource* source, OutputSink* sink, const EntryInfo* entry, ProgressReporter* progress) {
  if (!SeekArchive(source, 0)) return kSpiIoError;
  return CopyStored(source, sink, 0, entry->filesize, progress);
}

const char* const kTableInfo[] = {"00AM", "Table - a test archive"};

ArchiveFormat TableFormat() {
  ArchiveFormat format = TestFormat();
  format.pluginInfo = kTableInfo;
  format.pluginInfoCount = 2;
  format.DetectArchive = DetectTable;
  format.ReadEntry = ReadTableEntry;
  format.ExtractEntry = ExtractTableEntry;
  return format;
}

class HostCalls : public testing::Test {
 protected:
  void SetUp() override {
    gTable = &table_;
    std::string bytes;
    for (uint32_t i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    archive_.Write(bytes);
    std::filesystem::remove_all(folder_.path());  // what a failed run may have left
    ASSERT_EQ(mkdir(folder_.path(), 0777), 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_.path());
    gTable = nullptr;
  }
  int GetFile(uint32_t position, const std::string& destination, archive_test::ProgressLog* log = nullptr) {
    return FrameGetFile(&format_, archive_.path(), position, const_cast<char*>(destination.c_str()), 0,
                        log != nullptr ? archive_test::RecordProgress : nullptr, reinterpret_cast<SpiInt>(log));
  }
  std::string InFolder(const std::string& name) const { return std::string(folder_.path()) + "/" + name; }

  TableArchive table_;
  const ArchiveFormat format_ = TableFormat();
  archive_test::TempFile archive_{"archive"};
  archive_test::TempFile folder_{"folder"};
};

// A folder destination gets the entry under its file name, its folder part
// dropped; with or without a final separator. Any other destination is the
// output file itself, created or truncated.
TEST_F(HostCalls, FolderDestinationsTakeTheFileName) {
  table_ = {{"one.txt", "two.bin"}, {5, 3}};
  EXPECT_EQ(GetFile(0, folder_.path()), kSpiOk);
  EXPECT_EQ(archive_test::ReadFileBytes(InFolder("one.txt")), "abcde");
  EXPECT_EQ(GetFile(1, std::string(folder_.path()) + "/"), kSpiOk);
  EXPECT_EQ(archive_test::ReadFileBytes(InFolder("two.bin")), "abc");
  EXPECT_EQ(GetFile(1, InFolder("one.txt")), kSpiOk) << "an existing file is overwritten";
  EXPECT_EQ(archive_test::ReadFileBytes(InFolder("one.txt")), "abc");
  EXPECT_EQ(GetFile(0, InFolder("new.out")), kSpiOk);
  EXPECT_EQ(archive_test::ReadFileBytes(InFolder("new.out")), "abcde");
  // A separator at the end names a folder, which must exist.
  EXPECT_EQ(GetFile(0, InFolder("missing/")), kSpiIoError);
  for (const char* name : {"one.txt", "two.bin", "new.out"}) std::remove(InFolder(name).c_str());
}

// Names that would not write one file inside the folder are refused with 6,
// writing nothing; the same entries still extract to a file path.
TEST_F(HostCalls, NamesThatLeaveTheFolderAreRefused) {
  const std::vector<std::string> refused = {"",        ".",       "..",     "...",      ". .",       "a/b",
                                            "\x81/x",  "x:y",     "CON",    "nul.txt",  "Aux .log",  "com1",
                                            "LPT9.x", "conin$", "a\\b"};
  const std::vector<std::string> accepted = {"console.txt", "COM10", "a..", ".hidden", "\x95\x5C.txt", "lpt"};
  table_.names = refused;
  table_.names.insert(table_.names.end(), accepted.begin(), accepted.end());
  table_.sizes.assign(table_.names.size(), 2);
  for (uint32_t i = 0; i < table_.names.size(); ++i) {
    SCOPED_TRACE(table_.names[i]);
    const bool refuse = i < refused.size();
    EXPECT_EQ(GetFile(i, folder_.path()), refuse ? kSpiIoError : kSpiOk);
    if (!refuse) {
      EXPECT_EQ(archive_test::ReadFileBytes(InFolder(table_.names[i])), "ab");
      std::remove(InFolder(table_.names[i]).c_str());
    }
    const std::string path = InFolder("by-path");
    EXPECT_EQ(GetFile(i, path), kSpiOk);
    std::remove(path.c_str());
  }
  // Nothing else was written in or beside the folder.
  EXPECT_EQ(rmdir(folder_.path()), 0);
  ASSERT_EQ(mkdir(folder_.path(), 0777), 0);
}

// Every allocation of an extraction into a folder, failed in turn: 4, and
// nothing written or (in the sanitizer build) leaked.
TEST_F(HostCalls, FolderExtractionWithoutMemoryAnswersFour) {
  table_ = {{"one.txt"}, {5}};
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    qv_test::ResetHooks();
    qv_test::FailAllocation(n);
    const int result = GetFile(0, folder_.path());
    const uint64_t made = qv_test::AllocationCount();
    qv_test::ResetHooks();
    if (n > made) {
      EXPECT_EQ(result, kSpiOk);
      break;
    }
    EXPECT_EQ(result, kSpiNoMemory);
    EXPECT_TRUE(archive_test::ReadFileBytes(InFolder("one.txt")).empty());
  }
  std::remove(InFolder("one.txt").c_str());
}

// The table ends with a whole zeroed record, which hosts copy as one.
TEST_F(HostCalls, ListingEndsWithAWholeZeroRecord) {
  for (size_t count : {size_t{0}, size_t{3}}) {
    SCOPED_TRACE(count);
    table_.names.assign(count, "x");
    table_.sizes.assign(count, 1);
    HLOCAL table = nullptr;
    ASSERT_EQ(FrameGetArchiveInfo(&format_, archive_.path(), 0, 0, &table), kSpiOk);
    ASSERT_EQ(LocalSize(table), (count + 1) * sizeof(EntryInfo));
    const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
    const EntryInfo zero = {};
    EXPECT_EQ(std::memcmp(&entries[count], &zero, sizeof(zero)), 0);
    LocalUnlock(table);
    LocalFree(table);
  }
}

// What a host receives is a fixed block: the handle is the address, sizes
// come from LocalSize (0 for an empty entry) and a Linux host frees it with
// free(). A zero-size block is a real one: it locks and frees.
TEST_F(HostCalls, BlocksAreFixedExactAndFreedWithFree) {
  table_ = {{"empty", "five"}, {0, 5}};
  HLOCAL table = nullptr;
  ASSERT_EQ(FrameGetArchiveInfo(&format_, archive_.path(), 0, 0, &table), kSpiOk);
  EXPECT_EQ(LocalLock(table), table);
  EXPECT_EQ(LocalSize(table), 3 * sizeof(EntryInfo));
  EXPECT_STREQ(static_cast<const EntryInfo*>(table)[1].filename, "five");
  std::free(table);
  for (uint32_t position : {0u, 1u}) {
    SCOPED_TRACE(position);
    HLOCAL block = nullptr;
    ASSERT_EQ(FrameGetFile(&format_, archive_.path(), position, reinterpret_cast<char*>(&block), 0x100, nullptr, 0),
              kSpiOk);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LocalSize(block), table_.sizes[position]);
    EXPECT_EQ(LocalLock(block), block);
    EXPECT_EQ(std::memcmp(block, "abcde", table_.sizes[position]), 0);
    if (position == 0) {
      EXPECT_EQ(LocalFree(block), nullptr);
    } else {
      std::free(block);
    }
  }
}

// A stopped or failed extraction to a file removes the file it created, in
// the file and the folder form; a finished one keeps it.
TEST_F(HostCalls, StoppedAndFailedFileExtractionsLeaveNoFile) {
  table_ = {{"one.txt"}, {100000}};
  const std::string path = InFolder("by-path");
  for (size_t stopAfter : {size_t{1}, size_t{2}, size_t{3}}) {  // the first step, the second, the final call
    SCOPED_TRACE(stopAfter);
    archive_test::ProgressLog log;
    log.stopAfter = stopAfter;
    EXPECT_EQ(GetFile(0, path, &log), kSpiAborted);
    EXPECT_FALSE(std::filesystem::exists(path));
    log.calls.clear();
    EXPECT_EQ(GetFile(0, folder_.path(), &log), kSpiAborted);
    EXPECT_FALSE(std::filesystem::exists(InFolder("one.txt")));
  }
  // The entry runs past the archive's end: its first 100000 bytes are
  // written, then the read fails.
  table_.sizes = {200000};
  archive_test::WriteFileBytes(path, "older");
  EXPECT_EQ(GetFile(0, path), kSpiIoError);
  EXPECT_FALSE(std::filesystem::exists(path));
  table_.sizes = {100000};
  EXPECT_EQ(GetFile(0, path), kSpiOk);
  EXPECT_EQ(archive_test::ReadFileBytes(path).size(), 100000u);
  std::remove(path.c_str());
}

// Hosts divide by the denominator: it is never 0. An entry of one 64 KiB step
// reports (0, 1) and then (1, 1); the calls' count and order are kept.
TEST_F(HostCalls, ProgressDenominatorIsNeverZero) {
  using Calls = std::vector<std::pair<int, int>>;
  struct Case {
    uint32_t size;
    Calls calls;
  };
  const Case cases[] = {
      {1, {{0, 1}, {1, 1}}},
      {65536, {{0, 1}, {1, 1}}},
      {65537, {{0, 1}, {1, 1}, {1, 1}}},
      {0, {{65535, 65535}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    table_ = {{"e"}, {c.size}};
    archive_test::ProgressLog log;
    HLOCAL block = nullptr;
    EXPECT_EQ(FrameGetFile(&format_, archive_.path(), 0, reinterpret_cast<char*>(&block), 0x100,
                           archive_test::RecordProgress, reinterpret_cast<SpiInt>(&log)),
              kSpiOk);
    LocalFree(block);
    EXPECT_EQ(log.calls, c.calls);
  }
  // A direct call with a denominator of 0 reaches the host as 1.
  archive_test::ProgressLog log;
  const ProgressReporter progress = {archive_test::RecordProgress, reinterpret_cast<SpiInt>(&log), 0, 0};
  EXPECT_EQ(ReportProgress(&progress, 0, 0), kSpiOk);
  EXPECT_EQ(log.calls, (Calls{{0, 1}}));
}

// A copy cut to the buffer still ends with a NUL inside it; the result is
// the bytes written, as for a whole copy.
TEST_F(HostCalls, PluginInfoCutToTheBufferIsACString) {
  struct Case {
    int length;
    int result;
    const char* text;
  };
  const Case cases[] = {{1, 1, ""}, {2, 2, "T"}, {4, 4, "Tab"}, {23, 23, "Table - a test archive"},
                        {40, 23, "Table - a test archive"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<char> buffer(64, '#');
    EXPECT_EQ(FrameGetPluginInfo(&format_, 1, buffer.data(), c.length), c.result);
    EXPECT_STREQ(buffer.data(), c.text);
    EXPECT_EQ(buffer[c.result], '#') << "nothing written past the copy";
  }
}

// ---------------------------------------------------------------- stored entries copied inside the kernel

// Entries of one archive file at several offsets: inside the read buffer that
// the open filled and past it, one after a header that the extraction writes
// itself, one that runs past the end of the archive. The kernel copies those
// whose data lie at the same place within a page as in the output (offsets
// that are multiples of 4096 after the header); the others go by reads and
// writes, which shift them at no extra cost.
struct StoredEntry {
  uint32_t offset, size, header;
};
const std::vector<StoredEntry> kStoredEntries = {
    {4096, 300000, 0},       {12288, 1000000 - 12288, 0}, {2 * 4096 + 7, 200003, 7}, {700416, 400000, 0},
    {0, 65536, 0},           {100, 300000, 0},            {50000, 200003, 7}};

bool DetectStored(const uint8_t*, uint32_t, ArchiveSource* source) {
  if (source != nullptr) source->entryCount = static_cast<uint32_t>(kStoredEntries.size());
  return true;
}

int ReadStoredEntry(ArchiveSource*, uint32_t position, uint32_t, EntryInfo* entry, uint32_t* recordLength) {
  if (position >= kStoredEntries.size()) return kSpiIoError;
  std::memset(entry, 0, sizeof(*entry));
  std::memcpy(entry->method, "raw", 3);
  entry->position = position;
  entry->filesize = kStoredEntries[position].size;
  *recordLength = 1;
  return kSpiOk;
}

int ExtractStoredEntry(ArchiveSource* source, OutputSink* sink, const EntryInfo* entry, ProgressReporter* progress) {
  const StoredEntry& e = kStoredEntries[entry->position];
  if (!SeekArchive(source, e.offset)) return kSpiIoError;
  if (e.header != 0) {
    const int result = WriteOutput(sink, "HEADER!", e.header);
    if (result != kSpiOk) return result;
  }
  return CopyStored(source, sink, e.header, e.size, progress);
}

// The kernel copy against reads and writes, which the copy falls back to
// where the kernel refuses: at once, part way (not on a 64 KiB step), or not
// at all. The files, the results and the progress calls are the same, with a
// callback that lets the copy run and one that stops it.
TEST(StoredCopy, KernelCopyAndReadsAndWritesGiveTheSameResult) {
  ArchiveFormat format = TestFormat();
  format.DetectArchive = DetectStored;
  format.ReadEntry = ReadStoredEntry;
  format.ExtractEntry = ExtractStoredEntry;
  const std::vector<uint8_t> image = Counting(1000000);
  const archive_test::TempFile archive("archive", std::string(image.begin(), image.end()));
  const archive_test::TempFile output("output");
  struct Outcome {
    int result;
    std::string file;
    std::vector<std::pair<int, int>> calls;
    bool operator==(const Outcome& o) const { return result == o.result && file == o.file && calls == o.calls; }
  };
  const auto extract = [&](uint32_t position, size_t stopAfter, bool callback) {
    archive_test::ProgressLog log;
    log.stopAfter = stopAfter;
    Outcome outcome;
    outcome.result = FrameGetFile(&format, archive.path(), position, const_cast<char*>(output.path()), 0,
                                  callback ? archive_test::RecordProgress : nullptr, reinterpret_cast<SpiInt>(&log));
    outcome.file = archive_test::ReadFileBytes(output.path());
    outcome.calls = log.calls;
    return outcome;
  };
  for (uint32_t position = 0; position < kStoredEntries.size(); ++position) {
    const StoredEntry& e = kStoredEntries[position];
    SCOPED_TRACE(e.offset);
    const bool cut = uint64_t{e.offset} + e.size - e.header > image.size();
    for (const auto& run : std::vector<std::pair<size_t, bool>>{{SIZE_MAX, true}, {3, true}, {SIZE_MAX, false}}) {
      qv_test::LimitKernelCopy(0);
      const Outcome byReads = extract(position, run.first, run.second);
      // Memory takes the bytes in 64 KiB pieces, a file in batches of them:
      // the same progress calls.
      archive_test::ProgressLog log;
      log.stopAfter = run.first;
      const archive_test::Extraction memory = archive_test::ExtractToMemory(
          &format, archive, position, e.size, run.second ? &log : nullptr);
      EXPECT_EQ(memory.result, byReads.result);
      EXPECT_EQ(log.calls, byReads.calls);
      if (memory.result == kSpiOk) {
        EXPECT_EQ(memory.data, byReads.file);
      }
      EXPECT_EQ(byReads.result, run.first == 3 && e.size > 2 * 65536 ? kSpiAborted : cut ? kSpiIoError : kSpiOk);
      for (const uint64_t limit : {~uint64_t{0}, uint64_t{70001}}) {
        qv_test::LimitKernelCopy(limit);
        EXPECT_TRUE(extract(position, run.first, run.second) == byReads) << "kernel limit " << limit;
      }
    }
    qv_test::LimitKernelCopy(~uint64_t{0});
    if (!cut) {
      const Outcome whole = extract(position, SIZE_MAX, true);
      // Say so where this system refused and only the fallback was tested.
      const bool inKernel = (e.offset - e.header) % 4096 == 0;
      if (inKernel && qv_test::KernelCopied() == 0) std::printf("StoredCopy: the kernel refused to copy here\n");
      if (!inKernel) {
        EXPECT_EQ(qv_test::KernelCopied(), 0u);
      }
      const std::string expected = std::string("HEADER!", e.header) +
                                   std::string(image.begin() + e.offset, image.begin() + e.offset + e.size - e.header);
      EXPECT_EQ(whole.file, expected);
    }
  }
}

}  // namespace
