// The output sink into memory, and the progress steps of an extraction.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "tests/spi_common/frame_test_format.h"

namespace {

using namespace frame_test;

TEST(OutputSink, MemoryKeepsExactlyTheCapacity) {
  const ArchiveFormat format = TestFormat();
  // Starts non-null, so that the null check after the open shows that the open itself cleared the
  // variable.
  HLOCAL block = reinterpret_cast<HLOCAL>(1);
  OutputSink* sink = nullptr;
  ASSERT_EQ(OpenOutput(&format, reinterpret_cast<const char*>(&block), nullptr, 5, 1, &sink), kSpiOk);
  EXPECT_EQ(block, nullptr);  // cleared at open
  EXPECT_EQ(WriteOutput(sink, "abc", 3), kSpiOk);
  // Only 2 of the 5 capacity bytes are left after "abc", so "de" is kept and "fgh" dropped, yet
  // the write still answers kSpiOk.
  EXPECT_EQ(WriteOutput(sink, "defgh", 5), kSpiOk);  // the excess is dropped
  EXPECT_EQ(sink->written, 5u);
  ASSERT_EQ(FinishOutput(sink), kSpiOk);
  // Closing after a successful finish leaves the block to the caller, who frees it.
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

// The user value carries the address of the vector that collects the calls; returning 0 lets the
// extraction go on.
int WINAPI Count(int number, int denominator, SpiInt user) {
  reinterpret_cast<std::vector<std::pair<int, int>>*>(user)->push_back({number, denominator});
  return 0;
}

TEST(Progress, OneCallPerSixtyFourKibStep) {
  std::vector<std::pair<int, int>> calls;
  ProgressReporter progress = {Count, reinterpret_cast<SpiInt>(&calls), 0, 0};
  StartSteps(&progress, 200000);
  // A call is made only when the position shifted right by 16 reaches a new step: 100 and 65535
  // stay in step 0, 70000 in step 1, and 196608 jumps to step 3 without a call for 2.
  for (uint32_t g : {0u, 100u, 65535u, 65536u, 70000u, 196608u, 199999u}) EXPECT_EQ(ReportStep(&progress, g), kSpiOk);
  const std::vector<std::pair<int, int>> expected = {{0, 3}, {1, 3}, {3, 3}};
  EXPECT_EQ(calls, expected);
  StartSteps(&progress, 0);
  EXPECT_EQ(progress.total, 65535u);  // (0 - 1) >> 16 in unsigned 32-bit
}

}  // namespace
