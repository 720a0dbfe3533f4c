// The batch runner: a fixed set of worker threads over one shared item counter.
#include "cli/batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string Plural(size_t n, const std::string& noun) {
  if (n == 1) return "1 " + noun;
  // "entry" -> "entries", "file" -> "files"
  if (!noun.empty() && noun.back() == 'y') return std::to_string(n) + " " + noun.substr(0, noun.size() - 1) + "ies";
  return std::to_string(n) + " " + noun + "s";
}

std::string Megabytes(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Shared state of one run, under `lock`.
class Progress {
 public:
  Progress(const std::vector<BatchItem>& items, const BatchSettings& settings)
      : items_(items), settings_(settings), reports_(items.size()), done_(items.size(), false),
        show_(!settings.quiet && isatty(STDERR_FILENO)), start_(Clock::now()) {
    for (const BatchItem& item : items) totalBytes_ += item.bytes;
  }

  // Records a finished item and prints every report that is now next in order.
  void Finish(size_t index, Report&& report, bool ok) {
    std::lock_guard<std::mutex> guard(lock_);
    reports_[index] = std::move(report);
    done_[index] = true;
    ++finished_;
    if (!ok) ++failed_;
    bytesDone_ += items_[index].bytes;
    while (printed_ < items_.size() && done_[printed_]) {
      Report& r = reports_[printed_];
      if (!r.out.empty() || !r.err.empty()) ClearLine();
      fputs(r.out.c_str(), stdout);
      fflush(stdout);
      fputs(r.err.c_str(), stderr);
      r = Report();
      ++printed_;
    }
    // Redrawn at most ten times a second, and at once when messages took it away.
    const Clock::time_point now = Clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    ClearLine();
    DrawLine();
  }

  size_t Failed() const { return failed_; }

  void Summary() {
    ClearLine();
    fflush(stderr);
    if (settings_.quiet || items_.size() < 2) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    fprintf(stderr, "quorvane: %s %zu of %s in %.1f s%s\n", settings_.verb, items_.size() - failed_,
            Plural(items_.size(), settings_.noun).c_str(), seconds,
            failed_ != 0 ? (", " + std::to_string(failed_) + " failed").c_str() : "");
  }

 private:
  void ClearLine() {
    if (show_ && drawn_) fputs("\r\033[K", stderr);
    drawn_ = false;
  }

  void DrawLine() {
    if (!show_ || finished_ == items_.size()) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytesDone_) / seconds : 0;
    std::string left = "?";
    if (rate > 0) {
      const long remaining = static_cast<long>(static_cast<double>(totalBytes_ - bytesDone_) / rate + 0.5);
      left = std::to_string(remaining / 60) + ":" + (remaining % 60 < 10 ? "0" : "") + std::to_string(remaining % 60);
    }
    fprintf(stderr, "%zu/%s, %s of %s, %s/s, %s left", finished_, Plural(items_.size(), settings_.noun).c_str(),
            Megabytes(bytesDone_).c_str(), Megabytes(totalBytes_).c_str(), Megabytes(static_cast<uint64_t>(rate)).c_str(),
            left.c_str());
    fflush(stderr);
    drawn_ = true;
  }

  const std::vector<BatchItem>& items_;
  const BatchSettings& settings_;
  std::mutex lock_;
  std::vector<Report> reports_;
  std::vector<bool> done_;
  size_t printed_ = 0;
  size_t finished_ = 0;
  size_t failed_ = 0;
  uint64_t totalBytes_ = 0;
  uint64_t bytesDone_ = 0;
  bool show_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace

unsigned DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

size_t RunBatch(const std::vector<BatchItem>& items, const BatchSettings& settings, const BatchWork& work) {
  Progress progress(items, settings);
  std::atomic<size_t> next{0};
  auto worker = [&](unsigned id) {
    for (size_t i = next++; i < items.size(); i = next++) {
      Report report;
      const bool ok = work(i, id, &report);
      progress.Finish(i, std::move(report), ok);
    }
  };
  unsigned jobs = settings.jobs == 0 ? 1 : settings.jobs;
  if (jobs > items.size()) jobs = items.size() == 0 ? 1 : static_cast<unsigned>(items.size());
  std::vector<std::thread> threads;
  for (unsigned id = 1; id < jobs; ++id) threads.emplace_back(worker, id);
  worker(0);
  for (std::thread& t : threads) t.join();
  progress.Summary();
  return progress.Failed();
}
