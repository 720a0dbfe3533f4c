// Every local-memory allocation, lock and file read of a listing, a lookup
// and the extractions of an archive of each format, made to fail one at a
// time: each call answers 4 (no memory), 5 (a lock failed) or 6 (read failed,
// or the decompressor's own allocation failed) or, for a head that could not
// be read, 2; a memory extraction that fails hands the host nothing; and (in
// the sanitizer build) nothing leaks.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "tests/support/archive_test_support.h"
#include "tests/robustness/sample_archives.h"

namespace {

using archive_test::TempFile;

struct Call {
  std::string what;
  std::function<int()> run;
  // An SPB image whose data end early (a failed read ends them too) is
  // complete with the rest of it zero.
  bool endOfDataSucceeds = false;
};

std::vector<Call> Calls(const SampleArchive& archive, const TempFile& file, const TempFile& output) {
  const ArchiveFormat* format = archive.format;
  const archive_test::Listing listing = archive_test::List(format, file);
  EXPECT_EQ(listing.result, kSpiOk);
  // The table itself is not looked at: a lock of the test's own must not be
  // the one that fails.
  auto list = [format](const char* source, SpiInt length, unsigned flags) {
    HLOCAL table = nullptr;
    const int result = FrameGetArchiveInfo(format, source, length, flags, &table);
    EXPECT_TRUE(result == kSpiOk || table == nullptr);
    if (table != nullptr) LocalFree(table);
    return result;
  };
  std::vector<Call> calls = {
      {"listing of the file", [list, &file] { return list(file.path(), 0, 0); }},
      {"listing of the image",
       [list, &archive] { return list(archive.bytes.data(), static_cast<SpiInt>(archive.bytes.size()), 1); }},
  };
  if (listing.entries.empty()) return calls;
  const std::string last = archive_test::FullName(listing.entries.back());
  calls.push_back({"lookup of " + last, [format, &file, last] {
                     EntryInfo entry;
                     return FrameGetFileInfo(format, file.path(), 0, last.c_str(), 0, &entry);
                   }});
  for (const EntryInfo& entry : listing.entries) {
    const std::string name = archive_test::FullName(entry);
    const bool image = name.size() > 8 && name.compare(name.size() - 8, 8, ".spb.bmp") == 0;
    calls.push_back({name + " to memory", [format, &file, entry] {
                       HLOCAL block = nullptr;
                       const int result = FrameGetFile(format, file.path(), entry.position,
                                                       reinterpret_cast<char*>(&block), 0x100, nullptr, 0);
                       // A failed extraction hands the host nothing.
                       EXPECT_TRUE(result == kSpiOk || block == nullptr);
                       if (block != nullptr) LocalFree(block);
                       return result;
                     },
                     image});
    calls.push_back({name + " to a file", [format, &file, &output, entry] {
                       return FrameGetFile(format, file.path(), entry.position, const_cast<char*>(output.path()), 0,
                                           nullptr, 0);
                     },
                     image});
  }
  return calls;
}

// Fails the nth event of one kind, for n = 1, 2, ... until the call makes
// fewer such events than n; returns the results seen.
std::set<int> Walk(const Call& call, void (*arm)(uint64_t), uint64_t (*count)(), const std::set<int>& allowed) {
  std::set<int> seen;
  for (uint64_t n = 1;; ++n) {
    qv_test::ResetHooks();
    arm(n);
    const int result = call.run();
    const uint64_t events = count();
    qv_test::ResetHooks();
    if (events < n) {
      EXPECT_EQ(result, kSpiOk) << call.what << ": unfailed";
      return seen;
    }
    seen.insert(result);
    EXPECT_TRUE(allowed.count(result) != 0) << call.what << ", event " << n << ": result " << result;
  }
}

TEST(FailureInjection, EveryArchiveAllocationAndRead) {
  const std::vector<SampleArchive> archives = SampleArchives();
  std::set<int> allocationResults;
  std::set<int> lockResults;
  for (size_t i = 0; i < archives.size(); ++i) {
    TempFile file("archive" + std::to_string(i), archives[i].bytes);
    TempFile output("output");
    for (const Call& call : Calls(archives[i], file, output)) {
      const std::set<int> seen =
          Walk(call, qv_test::FailAllocation, qv_test::AllocationCount, {kSpiNoMemory, kSpiIoError});
      allocationResults.insert(seen.begin(), seen.end());
      const std::set<int> locks = Walk(call, qv_test::FailLock, qv_test::LockCount, {kSpiLockFailed});
      lockResults.insert(locks.begin(), locks.end());
      std::set<int> readResults = {kSpiNotArchive, kSpiIoError};
      if (call.endOfDataSucceeds) readResults.insert(kSpiOk);
      Walk(call, qv_test::FailFileRead, qv_test::FileReadCount, readResults);
    }
  }
  EXPECT_EQ(allocationResults.count(kSpiNoMemory), 1u);
  EXPECT_EQ(lockResults, std::set<int>{kSpiLockFailed});
}

}  // namespace
