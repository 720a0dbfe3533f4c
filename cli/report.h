// What one piece of work says: its standard output and its messages, kept
// apart so that a batch can print them in input order whatever the job order.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

struct Report {
  std::string out;  // for standard output
  std::string err;  // for standard error

  // One line "quorvane: SUBJECT: WHAT" on standard error.
  void Error(const std::string& subject, const std::string& what) {
    err += "quorvane: " + subject + ": " + what + "\n";
  }
};

// True when `path` is a file that can be read; otherwise reports why.
inline bool CheckInputFile(const std::string& path, Report* report) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    report->Error(path, std::string("cannot open: ") + strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  if (S_ISDIR(info.st_mode)) {
    report->Error(path, "is a directory");
    return false;
  }
  return true;
}
