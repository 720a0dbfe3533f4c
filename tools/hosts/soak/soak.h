// The frame of the soak harnesses: a host that keeps one plug-in loaded and
// runs the same cycle of calls over its files thousands of times, then
// compares what the process holds after a warm-up with what it holds at the
// end. Resident memory must not grow by more than 1 MiB, and no file handle
// may be left open.
//
// Natively the handles are the process's file descriptors. On Windows they
// are the process's handle count; Wine answers that with 0, and there every
// handle value is probed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/hosts/harness_files.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace soak {

constexpr uint64_t kGrowthLimitKiB = 1024;

// The sanitizers' own bookkeeping (the allocator's quarantine) grows with
// every block freed: there the leak check at exit stands for the memory figure.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryChecked = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryChecked = false;
#else
constexpr bool kMemoryChecked = true;
#endif
#else
constexpr bool kMemoryChecked = true;
#endif

struct Usage {
  uint64_t residentKiB = 0;
  long handles = -1;
};

#if defined(_WIN32)
// The process's handles, found by asking for the information of every
// handle value a process of this size uses (multiples of 4, the first 8192).
// The system-wide handle table would tell as much, but Wine's answer to that
// query disturbs its other processes while they start.
inline long ProbeHandles() {
  long count = 0;
  for (uintptr_t value = 4; value < 4 * 8192; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// Windows counts a process's handles; Wine answers that with 0, and there
// they are probed one by one.
inline long CountHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
  return ProbeHandles();
}

inline const char* HandleKind() { return "handles"; }

inline Usage Measure() {
  Usage usage;
  PROCESS_MEMORY_COUNTERS counters;
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    usage.residentKiB = counters.WorkingSetSize / 1024;
  }
  usage.handles = CountHandles();
  return usage;
}
#else
inline const char* HandleKind() { return "file descriptors"; }

// The process's open file descriptors, or -1.
inline long OpenFileDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory being read
}

inline Usage Measure() {
  Usage usage;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0, resident = 0;
    if (std::fscanf(statm, "%llu %llu", &size, &resident) == 2) {
      usage.residentKiB = resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) / 1024;
    }
    std::fclose(statm);
  }
  usage.handles = OpenFileDescriptors();
  return usage;
}
#endif

// A count from the command line: digits only.
inline bool ParseCycles(const char* text, uint32_t* cycles) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || value == 0 || value > 100000000ull) return false;
  *cycles = static_cast<uint32_t>(value);
  return true;
}

// Runs `cycle(i)` for i = 0 .. cycles-1, measures after the warm-up (a tenth
// of the run, and at least two passes over the `items` the cycles rotate
// through) and at the end, and prints the figure. `cycle` returns false when
// the host saw something wrong, which ends the run. Returns the exit status:
// 0 when every cycle passed and nothing grew.
template <typename Cycle>
int Run(const char* host, uint32_t cycles, uint32_t items, Cycle cycle) {
  uint32_t warmUp = cycles / 10;
  if (warmUp < 2 * items) warmUp = 2 * items;
  if (warmUp > cycles / 2) warmUp = cycles / 2;
  std::printf("soak %s: %u cycles over %u items, %u of them warm-up\n", host, cycles, items, warmUp);
  Usage warm = Measure();
  for (uint32_t i = 0; i < cycles; ++i) {
    if (i == warmUp) warm = Measure();
    if (!cycle(i)) {
      std::printf("soak %s: FAILED in cycle %u\n", host, i);
      return 1;
    }
  }
  const Usage end = Measure();
  const long long grown = static_cast<long long>(end.residentKiB) - static_cast<long long>(warm.residentKiB);
  std::printf("  after the warm-up: resident %llu KiB, %ld %s\n", static_cast<unsigned long long>(warm.residentKiB),
              warm.handles, HandleKind());
  std::printf("  at the end:        resident %llu KiB (%+lld KiB), %ld %s (%+ld)\n",
              static_cast<unsigned long long>(end.residentKiB), grown, end.handles, HandleKind(),
              end.handles - warm.handles);
  // One line for scripts that collect the figures.
  std::printf("result host=%s cycles=%u resident_warm=%llu resident_end=%llu handles_warm=%ld handles_end=%ld\n", host,
              cycles, static_cast<unsigned long long>(warm.residentKiB),
              static_cast<unsigned long long>(end.residentKiB), warm.handles, end.handles);
  int status = 0;
  if (end.handles > warm.handles) {
    std::printf("soak %s: FAILED: %ld %s more at the end\n", host, end.handles - warm.handles, HandleKind());
    status = 1;
  }
  if (kMemoryChecked && grown > static_cast<long long>(kGrowthLimitKiB)) {
    std::printf("soak %s: FAILED: resident memory grew by %lld KiB (limit %llu)\n", host, grown,
                static_cast<unsigned long long>(kGrowthLimitKiB));
    status = 1;
  }
  if (!kMemoryChecked) {
    std::printf("  (resident memory not checked under AddressSanitizer; its leak check runs at exit)\n");
  }
  if (status == 0) std::printf("soak %s: passed\n", host);
  std::fflush(stdout);
  return status;
}

// A file the harness plays, read whole at the start.
struct SoundFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The files named by arguments `first` onwards; false with a message when one cannot be read.
inline bool ReadSoundFiles(int argc, char** argv, int first, std::vector<SoundFile>* files) {
  for (int i = first; i < argc; ++i) {
    SoundFile file;
    file.name = argv[i];
    if (!ReadWholeFile(argv[i], &file.bytes)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return false;
    }
    files->push_back(std::move(file));
  }
  return true;
}

}  // namespace soak
