// A file written under a temporary name in its final directory and renamed
// into place only once it is complete, so that a failure leaves no partial
// output behind.
#pragma once

#include <string>

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();  // removes the temporary file unless it was committed

  // Creates the temporary file beside `target` (in the temporary directory
  // when `target` is empty); false with errno set.
  bool Create(const std::string& target);
  int fd() const { return fd_; }
  const std::string& tempPath() const { return temp_; }
  // Closes the descriptor (the file stays until Commit or destruction); false
  // with errno set when the close reports a write error.
  bool Close();
  // Renames it to the target. Without `overwrite`, an existing target is left
  // alone and the result is false with errno EEXIST.
  bool Commit(bool overwrite);

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

// The process's file-creation mask; read once at start, before any thread.
unsigned FileCreationMask();

// Writes the whole file at `path` to standard output; false with errno set.
bool CopyFileToStdout(const std::string& path);
