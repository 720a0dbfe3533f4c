// Where a decode's bytes go: standard output, a device or pipe that -o names
// (written in place, as a stream), or a file that appears when complete.
#pragma once

#include <string>

#include "cli/pending_file.h"

struct Destination {
  std::string name;  // for messages
  bool stream = false;
  int fd = -1;
  int ownFd = -1;  // a device opened here
  PendingFile file;

  Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination();
  // An empty `output` is standard output. False with errno set. `keepExisting`:
  // the file is never to replace one (see PendingFile::Create).
  bool Open(const std::string& output, bool keepExisting = false);
  bool Close() { return stream || file.Close(); }
};
