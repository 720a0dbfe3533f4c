// Helpers for driving an archive format through the frame's exports: temporary
// archive files, listings, extractions and a progress recorder. Shared by the
// tests of the PAK/PCK and KOEPAC plug-ins.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "spi/common/archive_frame.h"
#include "tests/support/byte_writer.h"

namespace archive_test {

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file in the test's temporary directory, removed when the test is done.
class TempFile {
 public:
  explicit TempFile(const std::string& name) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps two runs of one suite (two builds' tests at once) apart.
    std::string unique = std::string(test->test_suite_name()) + "." + test->name() + "." +
                         std::to_string(getpid()) + "." + name;
    for (char& c : unique) {
      if (c == '/') c = '_';  // parameterised test names
    }
    path_ = testing::TempDir() + unique;
    std::remove(path_.c_str());
  }
  TempFile(const std::string& name, const std::string& bytes) : TempFile(name) { Write(bytes); }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(const std::string& bytes) const { WriteFileBytes(path_, bytes); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

struct Listing {
  int result = -100;
  std::vector<EntryInfo> entries;  // up to the terminating record
};

// GetArchiveInfo over a file (mode 0) or a memory image (mode 1).
inline Listing List(const ArchiveFormat* format, const char* source, SpiInt length, unsigned flags) {
  Listing listing;
  HLOCAL table = nullptr;
  listing.result = FrameGetArchiveInfo(format, source, length, flags, &table);
  if (listing.result != kSpiOk) return listing;
  const EntryInfo* entry = static_cast<const EntryInfo*>(LocalLock(table));
  for (; entry->method[0] != '\0'; ++entry) listing.entries.push_back(*entry);
  LocalUnlock(table);
  LocalFree(table);
  return listing;
}

inline Listing List(const ArchiveFormat* format, const TempFile& file) { return List(format, file.path(), 0, 0); }

inline Listing ListImage(const ArchiveFormat* format, const std::string& image) {
  return List(format, image.data(), static_cast<SpiInt>(image.size()), 1);
}

struct ProgressLog {
  std::vector<std::pair<int, int>> calls;
  size_t stopAfter = SIZE_MAX;  // answer nonzero once this many calls were made
};

inline int WINAPI RecordProgress(int number, int denominator, SpiInt user) {
  ProgressLog* log = reinterpret_cast<ProgressLog*>(user);
  log->calls.emplace_back(number, denominator);
  return log->calls.size() >= log->stopAfter ? 1 : 0;
}

struct Extraction {
  int result = -100;
  bool handleSet = false;  // the host's variable received a block; for a file, the file exists
  std::string data;
};

// GetFile into memory; `size` is the entry's filesize, the size of the block.
inline Extraction ExtractToMemory(const ArchiveFormat* format, const TempFile& archive, uint32_t position,
                                  uint32_t size, ProgressLog* log = nullptr) {
  Extraction extraction;
  HLOCAL block = reinterpret_cast<HLOCAL>(static_cast<intptr_t>(1));  // must be cleared by the open
  extraction.result = FrameGetFile(format, archive.path(), position, reinterpret_cast<char*>(&block), 0x100,
                                   log != nullptr ? RecordProgress : nullptr, reinterpret_cast<SpiInt>(log));
  extraction.handleSet = block != nullptr;
  if (extraction.result == kSpiOk && block != nullptr) {
    extraction.data.assign(static_cast<const char*>(LocalLock(block)), size);
    LocalUnlock(block);
    LocalFree(block);
  }
  return extraction;
}

inline Extraction ExtractToMemory(const ArchiveFormat* format, const TempFile& archive, const EntryInfo& entry,
                                  ProgressLog* log = nullptr) {
  return ExtractToMemory(format, archive, entry.position, entry.filesize, log);
}

// GetFile into a file; the data are what the file holds afterwards.
inline Extraction ExtractToFile(const ArchiveFormat* format, const TempFile& archive, uint32_t position,
                                ProgressLog* log = nullptr) {
  TempFile output("out");
  Extraction extraction;
  extraction.result = FrameGetFile(format, archive.path(), position, const_cast<char*>(output.path()), 0,
                                   log != nullptr ? RecordProgress : nullptr, reinterpret_cast<SpiInt>(log));
  extraction.data = ReadFileBytes(output.path());
  extraction.handleSet = access(output.path(), F_OK) == 0;
  return extraction;
}

inline std::string FullName(const EntryInfo& entry) { return std::string(entry.path) + entry.filename; }

}  // namespace archive_test
