// A file written under a temporary name in its final directory and renamed
// into place only once it is complete, so that a failure leaves no partial
// output behind. The temporary name says what it is and whose:
//
//   .NAME.part-PID-XXXXXX   beside NAME (the name cut to 200 bytes)
//
// An interrupt (SIGINT, SIGTERM, SIGHUP, or any other signal that ends the
// process and can be caught) removes every such file of the process; one left by a process that was killed outright is removed by the
// next run that writes NAME in that folder.
//
// Where the file system has unnamed files (O_TMPFILE) and /proc is there, a
// file that is not to replace anything is written with no name at all and
// linked under NAME when complete: one directory entry made instead of two
// and a rename, and nothing for any end of the process to leave behind.
#pragma once

#include <string>
#include <vector>

struct TempSlot;

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();  // removes the temporary file unless it was committed

  // Creates the temporary file beside `target`; false with errno set.
  // `unnamed`: without a name where the system allows (tempPath() is then
  // empty); Commit then never replaces an existing target, whatever it is told.
  bool Create(const std::string& target, bool unnamed = false);
  int fd() const { return fd_; }
  std::string tempPath() const;
  // Closes the descriptor (the file stays until Commit or destruction); false
  // with errno set when the close reports a write error.
  bool Close();
  // Renames it to the target. Without `overwrite`, an existing target is left
  // alone and the result is false with errno EEXIST.
  bool Commit(bool overwrite);

 private:
  bool CommitUnnamed();

  std::string target_;
  TempSlot* slot_ = nullptr;  // holds the temporary name while the file exists
  int fd_ = -1;
  bool unnamed_ = false;  // an O_TMPFILE file, kept open until Commit links it
};

// Makes SIGINT, SIGTERM, SIGHUP and every other signal that would end the
// process from outside (SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time
// ones ...) remove every pending file and then end the process by the same
// signal (status 128 + its number: 130, 143, 129 ...). A signal ignored when
// the process started (as under nohup) stays ignored. SIGXFSZ is ignored, so
// that a file size limit is a write error. Call before any thread runs.
void InstallInterruptCleanup();

// The process's file-creation mask; read once at start, before any thread.
unsigned FileCreationMask();

// "-" names standard input wherever a file is named. Makes it readable with
// seeks: standard input itself when it is a file, else an unnamed temporary
// file holding all of it (gone with the process). Call once, before any
// thread runs; false with `error` set on failure.
bool PrepareStandardInput(std::string* error);
// Named pipes (and /dev/stdin on a pipe) among `names` are read whole the
// same way, each once. Call before any thread runs; false with `error` set.
bool PrepareNamedPipes(const std::vector<std::string>& names, std::string* error);
// The path to open for a file named on the command line ("-": standard input).
std::string ReadablePath(const std::string& name);
