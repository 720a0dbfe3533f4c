// The archive reader: file and memory sources alike, and the rules of opening.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/spi_common/frame_test_format.h"

namespace {

using namespace frame_test;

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

}  // namespace
