// pending_file.h on Windows: the temporary outputs are made as on Linux
// (.NAME.part-PID-XXXXXX beside NAME): Ctrl-C, Ctrl-Break and closing the
// console window remove them before the process ends, and a run that writes
// NAME removes one that a process no longer running left there.
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/pending_file.h"
#include "cli/platform.h"
#include "cli/platform_windows.h"
#include "cli/temp_slots.h"

// A temporary name prepared where the console handler (another thread) can
// read it without locks or allocation. Slots are never freed, only reused.
struct TempSlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> armed{false};  // the name may exist on disk
  TempSlot* next = nullptr;
  wchar_t path[32768];
};

namespace {

constexpr size_t kNameRoom = 200;  // of the target's name in the temporary name, in bytes of UTF-8
constexpr const char kMarker[] = ".part-";

std::atomic<TempSlot*> slots{nullptr};

// Ctrl-C, Ctrl-Break, the window closed, a logoff or shutdown: every pending
// file is removed (each is open for deletion by others, so it goes as its
// handle closes), and the process ends with the status of the like signal
// on Linux (130 for an interrupt, 129 for a hang-up).
BOOL WINAPI OnConsoleEvent(DWORD event) {
  for (TempSlot* s = slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    if (s->armed.load(std::memory_order_acquire)) DeleteFileW(s->path);
  }
  RestoreConsole();
  TerminateProcess(GetCurrentProcess(), event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 129);
  return TRUE;
}

// The number of a temporary name's owner, or 0 when `entry` is no temporary
// name of `name`.
DWORD OwnerOf(const std::wstring& entry, const std::wstring& prefix) {
  if (entry.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::wstring tail = entry.substr(prefix.size());  // PID-XXXXXX
  const size_t dash = tail.find(L'-');
  if (dash == 0 || dash == std::wstring::npos || dash > 9 || tail.size() != dash + 7) return 0;
  DWORD pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (tail[i] < L'0' || tail[i] > L'9') return 0;
    pid = pid * 10 + static_cast<DWORD>(tail[i] - L'0');
  }
  return pid;
}

bool ProcessAlive(DWORD pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// Leftovers of killed runs beside `target`: .NAME.part-PID-XXXXXX of a PID
// that no longer runs.
void RemoveStaleTemporaries(const std::wstring& folder, const std::wstring& prefix) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD owner = OwnerOf(found.cFileName, prefix);
    if (owner != 0 && owner != GetCurrentProcessId() && !ProcessAlive(owner)) {
      DeleteFileW((folder + found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::string standardInput;  // set once before any thread runs

}  // namespace

void InstallInterruptCleanup() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

unsigned FileCreationMask() { return 0; }

PendingFile::~PendingFile() {
  if (fd_ >= 0) _close(fd_);
  if (slot_ != nullptr) {
    if (slot_->armed.load()) DeleteFileW(slot_->path);
    ReleaseSlot(slot_);
  }
}

std::string PendingFile::tempPath() const {
  return slot_ != nullptr ? Utf8(slot_->path, wcslen(slot_->path)) : "";
}

// No unnamed files here: a named one, which Commit renames as told (the
// callers that ask for an unnamed file never tell it to replace).
bool PendingFile::Create(const std::string& target, bool /*unnamed*/) {
  target_ = target;
  const size_t slash = target.find_last_of(kPathSeparators);
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (NotAPlainName(name)) {
    errno = EINVAL;
    return false;
  }
  if (name.size() > kNameRoom) {
    size_t cut = kNameRoom;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    name.resize(cut);
  }
  const std::wstring folder = FileName(dir.empty() ? "." : dir);
  const std::wstring folderPrefix = folder.empty() || folder.back() == L'\\' || folder.back() == L'/' ? folder
                                                                                                       : folder + L"\\";
  const std::wstring prefix = Wide("." + name + kMarker);
  RemoveStaleTemporaries(dir.empty() ? L"" : folderPrefix, prefix);
  const std::wstring base = (dir.empty() ? L"" : folderPrefix) + prefix + std::to_wstring(GetCurrentProcessId()) + L"-";
  if (base.size() + 7 > sizeof slot_->path / sizeof slot_->path[0]) {
    errno = ENAMETOOLONG;
    return false;
  }
  slot_ = ClaimSlot(&slots);
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    const std::wstring path = base + UniqueSuffix();
    memcpy(slot_->path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    // Armed before the file exists: a Ctrl-C in between removes a name that
    // carries this process's number, so it can be no one else's file.
    slot_->armed.store(true, std::memory_order_release);
    handle = CreateFileW(slot_->path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  fd_ = Descriptor(handle, 0);
  if (fd_ < 0) {
    ReleaseSlotAfterFailure(&slot_);
    return false;
  }
  return true;
}

bool PendingFile::Close() {
  if (fd_ < 0) return true;
  const int result = _close(fd_);
  fd_ = -1;
  return result == 0;
}

bool PendingFile::Commit(bool overwrite) {
  if (!Close()) return false;
  if (!MoveFileExW(slot_->path, FileName(target_).c_str(), overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
    SetErrno();
    return false;
  }
  ReleaseSlot(slot_);
  slot_ = nullptr;
  return true;
}

std::string ReadablePath(const std::string& name) { return name == "-" ? standardInput : name; }

// Windows file names hold no named pipes to read whole: nothing to do.
bool PrepareNamedPipes(const std::vector<std::string>& /*names*/, std::string* /*error*/) { return true; }

// Standard input, whatever it is, is copied into a temporary file that the
// system removes when the process ends, however it ends.
bool PrepareStandardInput(std::string* error) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) {
    *error = "cannot hold standard input: no folder for temporary files";
    return false;
  }
  const std::wstring path = std::wstring(folder) + L"quorvane-stdin-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  const std::string where = Utf8(folder, length);
  if (file == INVALID_HANDLE_VALUE) {
    SetErrno();
    *error = "cannot hold standard input in " + where + ": " + strerror(errno);
    return false;
  }
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) break;
      SetErrno();
      *error = std::string("cannot read standard input: ") + strerror(errno);
      CloseHandle(file);
      return false;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(file, buffer.data(), got, &put, nullptr) || put != got) {
      SetErrno();
      *error = "cannot hold standard input in " + where + ": " + strerror(errno);
      CloseHandle(file);
      return false;
    }
  }
  // The handle stays open until the process ends; the name is read by others.
  standardInput = Utf8(path.data(), path.size());
  return true;
}
