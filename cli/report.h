// What one piece of work says: its standard output and its messages, kept
// apart so that a batch can print them in input order whatever the job order.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/pending_file.h"
#include "cli/platform.h"

struct Report {
  std::string out;  // for standard output
  std::string err;  // for standard error

  // One line "quorvane: SUBJECT: WHAT" on standard error; the file "-" is standard input.
  void Error(const std::string& subject, const std::string& what) {
    err += "quorvane: " + (subject == "-" ? std::string("standard input") : subject) + ": " + what + "\n";
  }
  // The same with "warning: " before WHAT, for something that did not stop the work.
  void Warn(const std::string& subject, const std::string& what) { Error(subject, "warning: " + what); }
  // An existing file at `path` that stops a write: said, and counted as kept, not failed.
  void Kept(const std::string& subject, const std::string& path) {
    Error(subject, path + " already exists and is kept (--force replaces it)");
    kept = true;
  }

  // After a write failed with `error`: a full disk or quota ends the batch,
  // as every later write would fail the same way.
  void StopWhenFull(int error) { stop = stop || error == ENOSPC || error == EDQUOT; }

  bool kept = false;
  bool stop = false;
};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// One line on stderr naming the file.
inline void Complain(const std::string& file, const std::string& why) {
  fprintf(stderr, "quorvane: %s: %s\n", file.c_str(), why.c_str());
}

// Says what is wrong with the call; the exit status of bad usage.
inline int UsageError(const std::string& what) {
  fprintf(stderr, "quorvane: %s\nRun with --help for more information.\n", what.c_str());
  return kExitUsage;
}

// True when the file named on the command line ("-": standard input) can be
// read; otherwise reports why.
inline bool CheckInputFile(const std::string& name, Report* report) {
  const int fd = OpenForReading(ReadablePath(name));
  FileFacts info;
  if (fd < 0 || !StatDescriptor(fd, &info)) {
    report->Error(name, std::string("cannot open: ") + strerror(errno));
    if (fd >= 0) CloseDescriptor(fd);
    return false;
  }
  CloseDescriptor(fd);
  if (info.directory) {
    report->Error(name, "is a directory");
    return false;
  }
  return true;
}
