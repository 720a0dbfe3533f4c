// The body of every archive fuzz target: recognition from a head in memory,
// the listing that salvages a damaged index, the listing, a lookup by name,
// and extraction of the listed entries (and of one made-up position) to
// memory and to a file, as GetFile does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/common/scratch_file.h"
#include "spi/common/archive_frame.h"

namespace archive_fuzz {

constexpr uint32_t kMaxEntries = 64;
// A slow entry is a finding, not a hang: an extraction that asks for more
// progress calls than this is stopped by its callback. The last input byte
// picks an earlier stop, so that the aborting paths are taken too.
constexpr uint32_t kMaxSteps = 64;

struct Steps {
  uint32_t calls;
  uint32_t stopAt;
};

inline int WINAPI CountSteps(int /*number*/, int /*denominator*/, SpiInt user) {
  Steps* steps = reinterpret_cast<Steps*>(user);
  return ++steps->calls > steps->stopAt ? 1 : 0;
}

inline void ExtractToMemory(const ArchiveFormat* format, const char* image, size_t size, uint32_t position,
                            uint32_t stopAt) {
  ArchiveSource archive;
  if (OpenArchive(format, image, static_cast<SpiInt>(size), 1, &archive) == kSpiOk) {
    HLOCAL block = nullptr;
    Steps steps = {0, stopAt};
    ExtractFromArchive(format, &archive, position, reinterpret_cast<const char*>(&block), 1, CountSteps,
                       reinterpret_cast<SpiInt>(&steps));
    if (block != nullptr) LocalFree(block);
  }
  CloseArchive(format, &archive);
}

// The whole names that a listing hands to the command-line tool: each must be
// a string, in archive order.
inline void TakeName(void* user, uint32_t entry, const char* name) {
  uint32_t* next = static_cast<uint32_t*>(user);
  if (entry == kLeftOutEntry) {
    if (strlen(name) > kLongestEntryName + 16) abort();
    return;
  }
  if (entry != (*next)++ || strlen(name) > kLongestEntryName + 16) abort();
}

inline void ListWithNames(const ArchiveFormat* format, const char* image, size_t size) {
  ArchiveSource archive;
  if (OpenArchive(format, image, static_cast<SpiInt>(size), 1, &archive) == kSpiOk) {
    HLOCAL table = nullptr;
    uint32_t names = 0;
    if (ListArchive(format, &archive, &table, TakeName, &names) == kSpiOk) LocalFree(table);
  }
  CloseArchive(format, &archive);
}

// What the command-line tool does with a damaged index: the listing of the
// intact entries, where their data lie, and each of them extracted.
inline void Salvage(const ArchiveFormat* format, const char* image, size_t size, uint32_t stopAt) {
  ArchiveSource archive;
  if (OpenArchiveToSalvage(format, image, static_cast<SpiInt>(size), 1, &archive) == kSpiOk) {
    HLOCAL table = nullptr;
    uint32_t names = 0;
    if (ListArchive(format, &archive, &table, TakeName, &names) == kSpiOk) {
      std::vector<uint32_t> positions;
      const EntryInfo* entry = static_cast<const EntryInfo*>(LocalLock(table));
      for (uint32_t i = 0; i < kMaxEntries && entry[i].method[0] != '\0'; ++i) positions.push_back(entry[i].position);
      LocalUnlock(table);
      LocalFree(table);
      for (const uint32_t position : positions) {
        uint32_t offset = 0;
        uint32_t present = 0;
        EntryDataPresent(format, &archive, position, &offset, &present);
        HLOCAL block = nullptr;
        Steps steps = {0, stopAt};
        ExtractFromArchive(format, &archive, position, reinterpret_cast<const char*>(&block), 1, CountSteps,
                           reinterpret_cast<SpiInt>(&steps));
        if (block != nullptr) LocalFree(block);
      }
    }
  }
  CloseArchive(format, &archive);
}

inline void Run(const ArchiveFormat* format, const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return;
  // IsSupported reads a whole head from memory.
  std::vector<uint8_t> head(format->supportHeadSize, 0);
  memcpy(head.data(), data, size < head.size() ? size : head.size());
  FrameIsSupported(format, "", reinterpret_cast<SpiWord>(head.data()));

  const char* image = reinterpret_cast<const char*>(data);
  if (size > 0) Salvage(format, image, size, (data[size - 1] & 0x0E) == 0 ? (data[size - 1] >> 4) : kMaxSteps);
  HLOCAL table = nullptr;
  if (FrameGetArchiveInfo(format, image, static_cast<SpiInt>(size), 1, &table) != kSpiOk) return;
  ListWithNames(format, image, size);
  const std::vector<EntryInfo> entries = [&] {
    std::vector<EntryInfo> listed;
    const EntryInfo* entry = static_cast<const EntryInfo*>(LocalLock(table));
    for (uint32_t i = 0; i < kMaxEntries && entry[i].method[0] != '\0'; ++i) listed.push_back(entry[i]);
    LocalUnlock(table);
    LocalFree(table);
    return listed;
  }();
  if (entries.empty()) return;
  const uint8_t steer = data[size - 1];
  const uint32_t stopAt = (steer & 0x0E) == 0 ? (steer >> 4) : kMaxSteps;

  for (const EntryInfo& entry : entries) ExtractToMemory(format, image, size, entry.position, stopAt);
  // A position the host made up must select a record or fail, never read past the index.
  ExtractToMemory(format, image, size, static_cast<uint32_t>(size * 7 % 97), kMaxSteps);

  // File mode for one input in two: the lookup by name and extraction to a file.
  if ((steer & 1) == 0) return;
  const std::string archivePath = fuzz_scratch::ScratchPath("archive");
  const std::string outputPath = fuzz_scratch::ScratchPath("output");
  if (fuzz_scratch::WriteScratch(archivePath, data, size)) {
    const EntryInfo& last = entries.back();
    const std::string name = std::string(last.path) + last.filename;
    EntryInfo found;
    FrameGetFileInfo(format, archivePath.c_str(), 0, name.c_str(), 0x80, &found);
    for (size_t i = 0; i < entries.size() && i < 4; ++i) {
      Steps steps = {0, stopAt};
      FrameGetFile(format, archivePath.c_str(), entries[i].position, const_cast<char*>(outputPath.c_str()), 0,
                   CountSteps, reinterpret_cast<SpiInt>(&steps));
    }
  }
  remove(archivePath.c_str());
  remove(outputPath.c_str());
}

}  // namespace archive_fuzz
