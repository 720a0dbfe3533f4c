// The batch runner: a fixed set of worker threads over one shared item counter.
#include "cli/batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Rounds to the nearest second and has no hours field: 3725.4 gives "62:05".
std::string MinutesSeconds(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// Shared state of one run, under `lock`.
class Progress {
 public:
  // Items and settings are kept by reference, so both must outlive this object. The progress line
  // is shown only when stderr is a terminal and the run is not quiet.
  Progress(const std::vector<BatchItem>& items, const BatchSettings& settings)
      : items_(items), settings_(settings), reports_(items.size()), done_(items.size(), false),
        fraction_(items.size(), 0.0), show_(!settings.quiet && IsTerminal(2)), start_(Clock::now()) {
    for (const BatchItem& item : items) totalBytes_ += item.bytes;
  }

  // Records how far a running item is; redraws the line now and then.
  void Update(size_t index, uint64_t done, uint64_t total) {
    // `show_` never changes after construction, so it can be read before taking the lock.
    if (!show_) return;
    std::lock_guard<std::mutex> guard(lock_);
    // Clamped to 1 when an item reports more than its total; a total of 0 counts as no progress.
    fraction_[index] = total > 0 ? static_cast<double>(done > total ? total : done) / static_cast<double>(total) : 0;
    if (items_.size() == 1) {
      singleDone_ = done;
      singleTotal_ = total;
    }
    Redraw(false);
  }

  // Records a finished item and prints every report that is now next in order.
  void Finish(size_t index, Report&& report, bool ok) {
    // The lock is held through the printing too, so reports from different workers cannot mix.
    std::lock_guard<std::mutex> guard(lock_);
    // An item that is not ok counts either as kept or as failed, never both.
    if (!ok && report.kept) ++kept_;
    if (!ok && !report.kept) ++failed_;
    // The first report asking for a stop is printed as usual; later ones are emptied here and only
    // counted.
    if (report.stop && stopped_) {
      // Others that ran on into the full disk: in the one line of Summary.
      report = Report();
      ++skipped_;
    }
    if (report.stop) stopped_ = true;
    reports_[index] = std::move(report);
    done_[index] = true;
    // The item's full size goes into `bytesDone_` below; a fraction left here would make DrawLine
    // count it twice.
    fraction_[index] = 0;
    ++finished_;
    bytesDone_ += items_[index].bytes;
    bool printed = false;
    // Prints the unbroken run of finished items from the front. If item 2 ends first it waits;
    // once 0 and 1 are done, all three come out in order.
    while (printed_ < items_.size() && done_[printed_]) {
      Report& r = reports_[printed_];
      if (!r.out.empty() || !r.err.empty()) {
        ClearLine();
        printed = true;
      }
      fputs(r.out.c_str(), stdout);
      // Flushed before the error text is written, so that the two keep their order when both
      // streams go to one terminal.
      fflush(stdout);
      fputs(r.err.c_str(), stderr);
      r = Report();
      ++printed_;
    }
    Redraw(printed);
  }

  // Takes no lock: RunBatch calls it after the workers have been joined.
  size_t Failed() const { return failed_; }
  bool Stopped() {
    std::lock_guard<std::mutex> guard(lock_);
    return stopped_;
  }
  // Items that never started, once a stop was asked for: counted as failed.
  void Skipped(size_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    skipped_ += count;
    failed_ += count;
  }

  // Also runs without the lock, after the join. The full-disk line appears even for a quiet run or
  // a single item; the totals do not.
  void Summary() {
    ClearLine();
    fflush(stderr);
    if (skipped_ != 0) {
      fprintf(stderr, "quorvane: the disk is full: the other %s not %s\n", Plural(skipped_, settings_.noun).c_str(),
              settings_.verb);
    }
    if (settings_.quiet || items_.size() < 2) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // Kept and failed items are both taken off: of 10 with 2 failed and 1 kept, 7 are reported.
    fprintf(stderr, "quorvane: %s %zu of %s in %.1f s%s%s\n", settings_.verb, items_.size() - failed_ - kept_,
            Plural(items_.size(), settings_.noun).c_str(), seconds,
            kept_ != 0 ? (", " + std::to_string(kept_) + " kept as they were").c_str() : "",
            failed_ != 0 ? (", " + std::to_string(failed_) + " failed").c_str() : "");
  }

 private:
  // At most ten times a second, and at once when messages took the line away.
  void Redraw(bool now) {
    const Clock::time_point time = Clock::now();
    // While a line is on screen the wait runs from the last drawing; with none there, the next
    // check measures from the start of the run.
    if (!now && drawn_ && time - lastDraw_ < std::chrono::milliseconds(100)) return;
    if (!now && !drawn_ && time - start_ < std::chrono::milliseconds(100)) return;  // quick runs show none
    lastDraw_ = time;
    ClearLine();
    DrawLine(time);
  }

  void ClearLine() {
    // Returns to the first column and erases to the end of the line. It writes nothing unless a
    // line is showing, so repeated calls are harmless.
    if (show_ && drawn_) fputs("\r\033[K", stderr);
    drawn_ = false;
  }

  // "12.3 MB of 27.4 MB", "1024 of 4096 frames"
  std::string Amounts(uint64_t done, uint64_t total) const {
    if (strcmp(settings_.unit, "bytes") == 0) return FormatBytes(done) + " of " + FormatBytes(total);
    return std::to_string(done) + " of " + std::to_string(total) + " " + settings_.unit;
  }

  void DrawLine(Clock::time_point time) {
    // Once every item is finished nothing is drawn, so the last Finish leaves the terminal line
    // empty.
    if (!show_ || finished_ == items_.size()) return;
    const double seconds = std::chrono::duration<double>(time - start_).count();
    double fraction;
    std::string line;
    if (items_.size() == 1) {
      // Nothing to show until the work has reported a total, which also avoids dividing by zero.
      if (singleTotal_ == 0) return;
      fraction = static_cast<double>(singleDone_) / static_cast<double>(singleTotal_);
      char percent[16];
      snprintf(percent, sizeof percent, "%d %%", static_cast<int>(fraction * 100));
      line = items_[0].name + ": " + percent + " (" + Amounts(singleDone_, singleTotal_) + ")";
    } else {
      double done = static_cast<double>(bytesDone_);
      // Running items add their share: with items of 100 and 300 bytes, the first finished and the
      // second half done, this gives 100 + 150 = 250 of 400.
      for (size_t i = 0; i < items_.size(); ++i) done += fraction_[i] * static_cast<double>(items_[i].bytes);
      // When all sizes are 0, progress goes by the number of finished items instead.
      fraction = totalBytes_ > 0 ? done / static_cast<double>(totalBytes_)
                                 : static_cast<double>(finished_) / static_cast<double>(items_.size());
      line = std::to_string(finished_) + "/" + Plural(items_.size(), settings_.noun) + ", " +
             FormatBytes(static_cast<uint64_t>(done)) + " of " + FormatBytes(totalBytes_) +
             (settings_.inputSizes ? " read" : " written");
      if (seconds > 0 && !settings_.inputSizes) line += ", " + FormatBytes(static_cast<uint64_t>(done / seconds)) + "/s";
      if (seconds > 0 && settings_.inputSizes) {
        char rate[48];
        // Items per second is estimated from the overall fraction, so running items count in part:
        // half of 8 items in 2 s is 2.0.
        snprintf(rate, sizeof rate, ", %.1f %s/s", fraction * static_cast<double>(items_.size()) / seconds,
                 (settings_.noun + std::string("s")).c_str());
        line += rate;
      }
    }
    // Assumes the pace so far holds: 30 s at a fraction of 0.25 means 120 s in all, so "1:30"
    // left.
    line += ", " + (fraction > 0 ? MinutesSeconds(seconds / fraction - seconds) : std::string("?")) + " left";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    drawn_ = true;
  }

  const std::vector<BatchItem>& items_;
  const BatchSettings& settings_;
  std::mutex lock_;
  std::vector<Report> reports_;
  // A vector<bool> packs its flags into shared words, so even workers on different items need the
  // lock to set them.
  std::vector<bool> done_;
  std::vector<double> fraction_;  // of each running item
  uint64_t singleDone_ = 0;
  uint64_t singleTotal_ = 0;
  // Items before this index have had their reports printed and emptied.
  size_t printed_ = 0;
  size_t finished_ = 0;
  size_t failed_ = 0;
  size_t kept_ = 0;  // existing files left alone
  size_t skipped_ = 0;  // not started after a stop
  bool stopped_ = false;
  uint64_t totalBytes_ = 0;
  uint64_t bytesDone_ = 0;
  bool show_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace

// Units are decimal, not powers of 1024: 12345678 gives "12.3 MB".
std::string FormatBytes(uint64_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  if (bytes < 1000) {
    snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
  } else if (bytes < 1000000) {
    snprintf(text, sizeof text, "%.1f kB", b / 1e3);
  } else if (bytes < 1000000000) {
    snprintf(text, sizeof text, "%.1f MB", b / 1e6);
  } else {
    snprintf(text, sizeof text, "%.2f GB", b / 1e9);
  }
  return text;
}

unsigned DefaultJobs() {
  // The standard library may return 0 when it cannot tell the number of cores.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// `work` runs on several threads at once; the id it gets, from 0 to jobs - 1, belongs to one
// thread for the whole run.
size_t RunBatch(const std::vector<BatchItem>& items, const BatchSettings& settings, const BatchWork& work) {
  Progress progress(items, settings);
  std::atomic<size_t> next{0};
  auto worker = [&](unsigned id) {
    // Each increment hands an index to one worker only. The counter ends beyond the item count, as
    // every worker takes one index too many before it leaves.
    for (size_t i = next++; i < items.size(); i = next++) {
      // A stop is seen only between items; work already running goes on to its end.
      if (progress.Stopped()) {
        progress.Skipped(1);
        // Finish must run for skipped items too, or the in-order printing would wait at this one
        // forever. It gets `true` because Skipped has already counted the failure.
        progress.Finish(i, Report(), true);
        continue;
      }
      Report report;
      const ProgressFn tell = [&progress, i](uint64_t done, uint64_t total) { progress.Update(i, done, total); };
      const bool ok = work(i, id, &report, tell);
      progress.Finish(i, std::move(report), ok);
    }
  };
  unsigned jobs = settings.jobs == 0 ? 1 : settings.jobs;
  if (jobs > items.size()) jobs = items.size() == 0 ? 1 : static_cast<unsigned>(items.size());
  std::vector<std::thread> threads;
  // The calling thread is worker 0, so 4 jobs start three threads.
  for (unsigned id = 1; id < jobs; ++id) threads.emplace_back(worker, id);
  worker(0);
  // Summary and Failed read the counters without the lock, so every worker must have ended first.
  for (std::thread& t : threads) t.join();
  progress.Summary();
  return progress.Failed();
}
