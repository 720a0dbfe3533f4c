// Temporary output files that appear under their real name only when complete.
#include "cli/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

unsigned FileCreationMask() {
  static const unsigned mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return static_cast<unsigned>(m);
  }();
  return mask;
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

bool PendingFile::Create(const std::string& target) {
  target_ = target;
  std::string pattern;
  if (target.empty()) {
    const char* dir = getenv("TMPDIR");
    pattern = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/quorvane.XXXXXX";
  } else {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Hidden and marked, so that an interrupted run's leftover is recognisable.
    pattern = dir + "." + name.substr(0, 200) + ".part-XXXXXX";
  }
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  fd_ = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  temp_ = buffer.data();
  // mkstemp makes the file private; the result gets the mode of any new file.
  if (fchmod(fd_, 0666 & ~static_cast<mode_t>(FileCreationMask())) != 0) return false;
  return true;
}

bool PendingFile::Close() {
  if (fd_ < 0) return true;
  const int result = close(fd_);
  fd_ = -1;
  return result == 0;
}

bool PendingFile::Commit(bool overwrite) {
  if (!Close()) return false;
  int result;
  if (overwrite) {
    result = rename(temp_.c_str(), target_.c_str());
  } else {
    result = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link never replaces either.
      result = link(temp_.c_str(), target_.c_str());
      if (result == 0) unlink(temp_.c_str());
    }
  }
  if (result != 0) return false;
  temp_.clear();
  return true;
}

bool CopyFileToStdout(const std::string& path) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(STDOUT_FILENO, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      done += put > 0 ? put : 0;
    }
    if (!ok) break;
  }
  const int saved = errno;
  close(in);
  errno = saved;
  return ok;
}
