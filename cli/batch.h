// Many files in one call: parallel jobs whose output comes out in input order,
// a progress line on a terminal, and a summary.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/report.h"

struct BatchItem {
  std::string name;
  uint64_t bytes = 0;  // the item's weight on the progress line (its input's size)
};

struct BatchSettings {
  unsigned jobs = 1;
  bool quiet = false;         // -q: no progress line, no summary
  const char* verb = "";      // for the summary: "decoded", "extracted"
  const char* noun = "file";  // singular, for the progress line and the summary
  const char* unit = "frames";  // what a single item counts its progress in ("bytes" shows sizes)
  // The items' sizes are those of their inputs ("12 MB of 30 MB read", and
  // the rate in items per second, as an output may be any multiple of its
  // input), else of what they write ("... written", in bytes per second).
  bool inputSizes = true;
};

// How far a running item is, `done` of `total` in the batch's unit; cheap
// enough to call for every few thousand frames.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Runs work(index, worker, report, progress) for every item on up to `jobs`
// threads; a worker number (below jobs) lets a job keep per-thread state.
// Each item's report is printed whole, in item order. Returns the number
// that failed; an item that kept an existing file (Report::Kept) is not one.
// A report that asks to stop (a full disk) ends the batch: the items not yet
// started are counted as failed, in one line.
using BatchWork = std::function<bool(size_t index, unsigned worker, Report* report, const ProgressFn& progress)>;
size_t RunBatch(const std::vector<BatchItem>& items, const BatchSettings& settings, const BatchWork& work);

// The number of jobs when -j is not given: one per core.
unsigned DefaultJobs();

// A size for people: "512 B", "4.5 kB", "12.3 MB", "1.20 GB".
std::string FormatBytes(uint64_t bytes);
