// Stored entries copied inside the kernel, against the reads and writes that
// the copy falls back to.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_copy.h"
#include "tests/spi_common/frame_test_format.h"
#include "tests/support/archive_test_support.h"

namespace {

using namespace frame_test;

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
