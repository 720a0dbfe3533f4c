// Runs the same work on many threads at once, each thread starting at another
// case so that different decoders or formats overlap.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

// `matches(thread, k)` does case k once and tells whether it gave what it
// gives alone; returns the mismatches of each thread.
template <typename Work>
std::vector<int> MismatchesOnThreads(int threadCount, int rounds, size_t cases, Work matches) {
  std::vector<int> mismatches(static_cast<size_t>(threadCount), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < cases; ++i) {
          if (!matches(t, (i + static_cast<size_t>(t)) % cases)) ++mismatches[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return mismatches;
}
