// The copy of stored PCM from file to file: inside the kernel where the
// bytes keep their place within a page, by reads and writes elsewhere and
// where the kernel refuses (at once or part way); the same bytes either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/stored_copy.h"
#include "platform/file_copy.h"

namespace {

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "stored_copy_test." + std::to_string(getpid()) + "." + name;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

TEST(StoredPcmCopy, KernelCopyAndReadsAndWritesGiveTheSameFile) {
  std::string input(5'000'000, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 131 + (i >> 12));
  const std::string in = TempPath("in"), out = TempPath("out");
  {
    const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
  }
  struct Case {
    const char* what;
    uint64_t offset, header, bytes;
  };
  // A WAVE's data after its 44-byte header into a WAVE's: the same place in
  // a page. Stored PCM at 28 (XPCM) into a WAVE: another place.
  const Case cases[] = {{"same place in the page", 44, 44, 4'000'003}, {"another place", 28, 44, 3'000'001},
                        {"past the input's end", 4'999'000, 0, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t available = c.offset < input.size() ? std::min<uint64_t>(c.bytes, input.size() - c.offset) : 0;
    const std::string expected = std::string(c.header, 'H') + input.substr(c.offset, available);
    for (const uint64_t limit : {~uint64_t{0}, uint64_t{0}, uint64_t{1'500'017}}) {
      qv_test::LimitKernelCopy(limit);
      const int from = open(in.c_str(), O_RDONLY);
      const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_EQ(write(to, expected.data(), c.header), static_cast<ssize_t>(c.header));
      std::vector<uint64_t> steps;
      const uint64_t copied =
          CopyFileBytes(from, c.offset, to, c.header, c.bytes, [&](uint64_t done) { steps.push_back(done); });
      const int error = errno;
      close(from);
      close(to);
      EXPECT_EQ(copied, available) << "kernel limit " << limit;
      EXPECT_EQ(copied < c.bytes ? error : 0, 0) << "the input ends: no error";
      EXPECT_EQ(ReadAll(out), expected) << "kernel limit " << limit;
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.back(), available);
      EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
      const bool congruent = (c.offset - c.header) % 4096 == 0;
      if (!congruent || limit == 0) {
        EXPECT_EQ(qv_test::KernelCopied(), 0u) << "kernel limit " << limit;
      } else if (qv_test::KernelCopied() == 0) {
        std::printf("StoredCopy: the kernel refused to copy here\n");
      }
    }
  }
  qv_test::LimitKernelCopy(~uint64_t{0});
  // A write that fails is an error, with its errno.
  const int from = open(in.c_str(), O_RDONLY);
  const int readOnly = open(out.c_str(), O_RDONLY);
  EXPECT_EQ(CopyFileBytes(from, 100, readOnly, 0, 1000, nullptr), 0u);
  EXPECT_NE(errno, 0);
  close(from);
  close(readOnly);
  unlink(in.c_str());
  unlink(out.c_str());
}

}  // namespace
