// Several archives of the three formats listed and extracted at once, to
// memory and to files, on many threads: each call gives what it gives alone
// (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/archive_test_support.h"
#include "tests/robustness/on_threads.h"
#include "tests/robustness/sample_archives.h"

namespace {

using archive_test::TempFile;

// Everything a host does with one archive: the listing, then every entry to
// memory and to a file. Returns the listing's names and every entry's bytes.
std::vector<std::string> Use(const SampleArchive& archive, const TempFile& file, const std::string& outputName) {
  std::vector<std::string> seen;
  const archive_test::Listing listing = archive_test::List(archive.format, file);
  seen.push_back(std::to_string(listing.result));
  for (const EntryInfo& entry : listing.entries) {
    seen.push_back(archive_test::FullName(entry));
    const archive_test::Extraction memory = archive_test::ExtractToMemory(archive.format, file, entry);
    seen.push_back(std::to_string(memory.result) + memory.data);
    TempFile output(outputName);
    const int result = FrameGetFile(archive.format, file.path(), entry.position, const_cast<char*>(output.path()),
                                    0, nullptr, 0);
    seen.push_back(std::to_string(result) + archive_test::ReadFileBytes(output.path()));
  }
  return seen;
}

TEST(Threads, ArchivesExtractedAtOnceMatchTheirExtractionAlone) {
  const std::vector<SampleArchive> archives = SampleArchives();
  std::vector<std::unique_ptr<TempFile>> files;
  std::vector<std::vector<std::string>> alone;
  for (size_t i = 0; i < archives.size(); ++i) {
    files.push_back(std::make_unique<TempFile>("archive" + std::to_string(i), archives[i].bytes));
    alone.push_back(Use(archives[i], *files.back(), "alone"));
    ASSERT_EQ(alone.back()[0], "0") << i;
    ASSERT_GT(alone.back().size(), 3u) << i;
  }

  const std::vector<int> mismatches = MismatchesOnThreads(6, 3, archives.size(), [&](int t, size_t k) {
    return Use(archives[k], *files[k], "thread" + std::to_string(t)) == alone[k];
  });
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
