// Sparse files for the limit tests: gigabytes that cost no disk, in a folder
// of the test's own that goes with it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/robustness/allocation_guard.h"

inline void PutLE(std::vector<uint8_t>* bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each test gets a folder of its own, removed with the files in it.
class SparseFiles : public GuardedAllocations {
 protected:
  void SetUp() override {
    GuardedAllocations::SetUp();
    std::string pattern = ::testing::TempDir() + "qv_limits_XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& path : files_) unlink(path.c_str());
    rmdir(dir_.c_str());
    GuardedAllocations::TearDown();
  }

  // `head` at the start of a file of `size` bytes, the rest a hole; empty
  // when the file system cannot make it.
  std::string Sparse(const char* name, const std::vector<uint8_t>& head, uint64_t size) {
    const std::string path = dir_ + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return "";
    files_.push_back(path);
    const bool made = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                      ftruncate(fd, static_cast<off_t>(size)) == 0;
    struct stat info;
    // A file system that fills the hole would cost the whole size on disk.
    const bool sparse = made && fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_blocks) * 512 < (64u << 20);
    close(fd);
    return sparse ? path : "";
  }

  std::string dir_;
  std::vector<std::string> files_;
};

#define SPARSE_OR_SKIP(path)                                                         \
  if ((path).empty()) {                                                              \
    GTEST_SKIP() << "the temporary folder's file system makes no sparse files here"; \
  }
