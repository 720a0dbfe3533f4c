/*
 * Sorts an output name into standard output, a stream opened in place, or a pending file, and
 * leaves in `fd` the descriptor to write to; only one opened in place is also held in `ownFd`,
 * which the destructor closes.
 */
#include "cli/destination.h"

#include <unistd.h>

#include <filesystem>

#include "cli/platform.h"

Destination::~Destination() {
  if (ownFd >= 0) CloseDescriptor(ownFd);
}

bool Destination::Open(const std::string& output, bool keepExisting) {
  name = output.empty() ? "standard output" : output;
  FileFacts info;
  if (output.empty()) {
    stream = true;
    fd = STDOUT_FILENO;
    return true;
  }
  // A folder or a name not there yet falls through to Create.
  if (StatPath(output, &info) && !info.regular && !info.directory) {
    stream = true;
    fd = ownFd = OpenForWriting(output);
    return fd >= 0;
  }
  if (output.find_first_of(kPathSeparators) != std::string::npos) {
    std::error_code code;
    std::filesystem::create_directories(PathOf(output).parent_path(), code);
  }
  if (!file.Create(output, keepExisting)) return false;
  fd = file.fd();
  return true;
}
