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
  uint64_t bytes = 0;  // counted as done when the item ends, for the progress line
};

struct BatchSettings {
  unsigned jobs = 1;
  bool quiet = false;       // -q: no progress line, no summary
  const char* verb = "";    // for the summary: "decoded", "extracted"
  const char* noun = "file";  // singular, for the progress line and the summary
};

// Runs work(index, worker, report) for every item on up to `jobs` threads; a
// worker number (below jobs) lets a job keep per-thread state. Each item's
// report is printed whole, in item order. Returns the number that failed.
using BatchWork = std::function<bool(size_t index, unsigned worker, Report* report)>;
size_t RunBatch(const std::vector<BatchItem>& items, const BatchSettings& settings, const BatchWork& work);

// The number of jobs when -j is not given: one per core.
unsigned DefaultJobs();
