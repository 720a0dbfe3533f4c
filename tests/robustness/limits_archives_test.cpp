// The 1 GiB limit of an archive listing's entry table at its edge, on sparse
// KOEPAC archives large enough to hold the records of each count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "spi/common/archive_frame.h"
#include "spi/koepac/koepac_archive.h"
#include "tests/robustness/sparse_files.h"

namespace {

// The listing's table, the records and a terminating one, may take up to 1 GiB.
TEST_F(SparseFiles, ArchiveTableOfOneGiBAndOneEntryMore) {
  constexpr uint32_t kMost = (1u << 30) / kEntryRecordSize - 1;  // 2508741 entries
  for (const uint32_t count : {kMost, kMost + 1}) {
    std::vector<uint8_t> head(32, 0);
    std::memcpy(head.data(), "KOEPAC", 6);
    PutLE(&head, 16, count, 4);
    const std::string path = Sparse(count == kMost ? "limit.koe" : "over.koe", head, 32 + uint64_t{8} * count);
    SPARSE_OR_SKIP(path);
    qv_test::ResetHooks();
    // The host's memory runs out before a gigabyte: the request is what counts.
    qv_test::SetAllocationLimit(kGuardBytes);
    HLOCAL table = nullptr;
    EXPECT_EQ(FrameGetArchiveInfo(&kKoepacFormat, path.c_str(), 0, 0, &table), kSpiNoMemory) << count;
    EXPECT_EQ(table, nullptr);
    if (count == kMost) {
      EXPECT_EQ(qv_test::LargestRequest(), (size_t{kMost} + 1) * kEntryRecordSize) << "the table is asked for";
    } else {
      EXPECT_LT(qv_test::LargestRequest(), size_t{1} << 20) << "beyond 1 GiB nothing is asked for";
    }
  }
}

}  // namespace
