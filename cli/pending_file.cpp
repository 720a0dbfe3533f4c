// Temporary output files that appear under their real name only when
// complete, and that interrupts and earlier killed runs do not leave behind.
#include "cli/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "cli/temp_slots.h"

// A temporary name prepared where the signal handler can read it without
// locks or allocation. Slots are never freed, only reused, so the handler can
// walk the list at any moment.
struct TempSlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> armed{false};  // the name may exist on disk
  TempSlot* next = nullptr;
  char path[PATH_MAX];
};

namespace {

constexpr size_t kNameRoom = 200;  // of the target's name in the temporary name
constexpr const char kMarker[] = ".part-";
// Every signal whose default ends the process and that arrives from outside
// (the faults of a bug stay as they are), and the real-time ones below.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT};

std::atomic<TempSlot*> slots{nullptr};

// Only async-signal-safe calls: unlink of names prepared in advance, then the
// signal again with its default action.
void RemovePendingAndDie(int signal) {
  for (TempSlot* s = slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    if (s->armed.load(std::memory_order_acquire)) unlink(s->path);
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);  // delivered as the handler returns
}

bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The target name and the owner of a temporary name, or false when `entry`
// is no such name.
bool ParseTemporaryName(const std::string& entry, std::string* target, pid_t* owner) {
  const size_t marker = entry.rfind(kMarker);
  if (entry.size() < 2 || entry[0] != '.' || marker == std::string::npos || marker < 2) return false;
  const std::string tail = entry.substr(marker + sizeof kMarker - 1);  // PID-XXXXXX
  const size_t dash = tail.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 9 || tail.size() != dash + 7) return false;
  pid_t pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (tail[i] < '0' || tail[i] > '9') return false;
    pid = pid * 10 + (tail[i] - '0');
  }
  if (pid <= 0) return false;
  *target = entry.substr(1, marker - 1);
  *owner = pid;
  return true;
}

// Leftovers of killed runs, found by one listing of each folder written to.
class StaleTemporaries {
 public:
  void RemoveFor(const std::string& folder, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    if (scanned_.insert(folder).second) Scan(folder);
    auto range = stale_.equal_range(folder + '/' + name);
    for (auto it = range.first; it != range.second; ++it) unlink(it->second.c_str());
    stale_.erase(range.first, range.second);
  }

 private:
  void Scan(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
      std::string target;
      pid_t owner;
      if (ParseTemporaryName(entry->d_name, &target, &owner) && !ProcessAlive(owner)) {
        stale_.emplace(folder + '/' + target, folder + '/' + entry->d_name);
      }
    }
    closedir(dir);
  }

  std::mutex lock_;
  std::set<std::string> scanned_;
  std::multimap<std::string, std::string> stale_;  // folder/target -> leftover
};

StaleTemporaries staleTemporaries;
// Names that are read from a copy ("-", pipes): set before any thread runs.
std::map<std::string, std::string> spooled;

// All of a stream that cannot seek (`what` names it in errors), held in an
// unnamed temporary file: the path that reads it.
std::string SpoolStream(int from, const std::string& what, std::string* error) {
  const char* dir = getenv("TMPDIR");
  const std::string folder = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  // Unnamed: nothing to remove, whatever ends the process.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != ENOENT && errno != EACCES) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/quorvane-stdin-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
  }
  if (fd < 0) {
    *error = "cannot hold " + what + " in " + folder + ": " + strerror(errno);
    return "";
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + what + ": " + strerror(errno);
      close(fd);
      return "";
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(fd, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = "cannot hold " + what + " in " + folder + ": " + strerror(errno);
        close(fd);
        return "";
      }
      done += put;
    }
  }
  return "/proc/self/fd/" + std::to_string(fd);  // kept open until the process ends
}

}  // namespace

void InstallInterruptCleanup() {
  std::vector<int> cleanup(std::begin(kCleanupSignals), std::end(kCleanupSignals));
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) cleanup.push_back(signal);
  sigset_t all;
  sigemptyset(&all);
  for (int signal : cleanup) sigaddset(&all, signal);
  // A file size limit then fails the write with EFBIG, which is reported and
  // cleaned up as any other write error.
  signal(SIGXFSZ, SIG_IGN);
  for (int signal : cleanup) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = RemovePendingAndDie;
    action.sa_mask = all;
    sigaction(signal, &action, nullptr);
  }
}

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
  if (slot_ != nullptr) {
    if (slot_->armed.load()) unlink(slot_->path);
    ReleaseSlot(slot_);
  }
}

std::string PendingFile::tempPath() const { return slot_ != nullptr && !unnamed_ ? slot_->path : ""; }

bool PendingFile::Create(const std::string& target, bool unnamed) {
  target_ = target;
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string shortName = name.substr(0, kNameRoom);
  staleTemporaries.RemoveFor(dir.empty() ? "." : dir.substr(0, dir.size() - 1), shortName);
  // Linking an unnamed file by its descriptor needs /proc (linkat with
  // AT_EMPTY_PATH needs a privilege); elsewhere, or where the file system
  // has no unnamed files, the named way below.
  static const bool procFds = access("/proc/self/fd", X_OK) == 0;
  if (unnamed && procFds) {
    // The mode is that of any new file: open applies the creation mask.
    fd_ = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      return true;
    }
  }
  const std::string pattern =
      dir + "." + shortName + kMarker + std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
  if (pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  slot_ = ClaimSlot(&slots);
  memcpy(slot_->path, pattern.c_str(), pattern.size() + 1);
  // Armed before the file exists: an interrupt in between unlinks a name
  // that carries this process's number, so it can be no one else's file.
  slot_->armed.store(true, std::memory_order_release);
  fd_ = mkostemp(slot_->path, O_CLOEXEC);
  if (fd_ < 0) {
    ReleaseSlotAfterFailure(&slot_);
    return false;
  }
  // mkstemp makes the file private; the result gets the mode of any new file.
  return fchmod(fd_, 0666 & ~static_cast<mode_t>(FileCreationMask())) == 0;
}

bool PendingFile::Close() {
  // An unnamed file lives only while open: Commit closes it once linked.
  if (fd_ < 0 || unnamed_) return true;
  const int result = close(fd_);
  fd_ = -1;
  return result == 0;
}

bool PendingFile::Commit(bool overwrite) {
  if (unnamed_) return CommitUnnamed();
  if (!Close()) return false;
  int result;
  if (overwrite) {
    result = rename(slot_->path, target_.c_str());
  } else {
    result = renameat2(AT_FDCWD, slot_->path, AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link never replaces either.
      result = link(slot_->path, target_.c_str());
      if (result == 0) unlink(slot_->path);
    }
  }
  if (result != 0) return false;
  ReleaseSlot(slot_);
  slot_ = nullptr;
  return true;
}

bool PendingFile::CommitUnnamed() {
  // A link never replaces: an existing target fails with EEXIST.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const int result = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
  if (result != 0) return false;
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) {
    // A write error reported only now: the file is not whole.
    const int saved = errno;
    unlink(target_.c_str());
    errno = saved;
    return false;
  }
  return true;
}

std::string ReadablePath(const std::string& name) {
  const auto found = spooled.find(name);
  return found == spooled.end() ? name : found->second;
}

bool PrepareStandardInput(std::string* error) {
  struct stat info;
  if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
    spooled["-"] = "/dev/stdin";
    return true;
  }
  spooled["-"] = SpoolStream(STDIN_FILENO, "standard input", error);
  return !spooled["-"].empty();
}

bool PrepareNamedPipes(const std::vector<std::string>& names, std::string* error) {
  for (const std::string& name : names) {
    struct stat info;
    if (name == "-" || spooled.count(name) || stat(name.c_str(), &info) != 0) continue;
    if (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) continue;
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = name + ": cannot open: " + strerror(errno);
      return false;
    }
    const std::string path = SpoolStream(fd, name, error);
    close(fd);
    if (path.empty()) return false;
    spooled[name] = path;
  }
  return true;
}
