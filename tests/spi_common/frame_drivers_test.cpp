// The exports as hosts call them, over a stored archive listed from a table:
// folder destinations, refused names, failed allocations, the listing's and
// the blocks' form, stopped extractions, progress and the plug-in's strings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/test_hooks.h"
#include "tests/spi_common/frame_test_format.h"
#include "tests/support/archive_test_support.h"

namespace {

using namespace frame_test;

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

}  // namespace
