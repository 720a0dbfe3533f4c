#include "cli/destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

Destination::~Destination() {
  if (ownFd >= 0) close(ownFd);
}

bool Destination::Open(const std::string& output, bool keepExisting) {
  name = output.empty() ? "standard output" : output;
  struct stat info;
  if (output.empty()) {
    stream = true;
    fd = STDOUT_FILENO;
    return true;
  }
  if (stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    stream = true;
    fd = ownFd = open(output.c_str(), O_WRONLY | O_CLOEXEC);
    return fd >= 0;
  }
  if (output.find('/') != std::string::npos) {
    std::error_code code;
    std::filesystem::create_directories(std::filesystem::path(output).parent_path(), code);
  }
  if (!file.Create(output, keepExisting)) return false;
  fd = file.fd();
  return true;
}
