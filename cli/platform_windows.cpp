// The command-line tool's system interface on Windows. Names are UTF-8 inside
// the tool and UTF-16 at every call that takes one, so that any name works
// whatever the system's code page; descriptors are the C runtime's, made
// from handles that the wide functions open.
#include "cli/platform_windows.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "cli/platform.h"
#include "spi/common/archive_frame.h"

// Gives the tool POSIX-like files, folders and streams on top of the wide Windows calls. A UTF-8
// name goes through FileName, which converts it and lengthens its form where needed; the handle
// opened with it becomes a C runtime descriptor in Descriptor, and a failing call's error becomes
// errno in SetErrno. The console's state is kept in globals that StartProgram fills and
// RestoreConsole reads, so StartProgram has to come first and FinishProgram last. The argument
// strings also live in globals, because argv points into them for the whole run.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// `length` counts UTF-16 units without the terminator, so the result holds no stray NUL at its
// end. The first call only measures.
std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FileName(const std::string& utf8) {
  std::wstring name = Wide(utf8);
  if (name.size() < 240 || name.rfind(L"\\\\", 0) == 0) return name;
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  // The measuring call counts the terminator in `n`, the second call does not count it in `got`;
  // the resize drops the difference.
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  full.resize(got);
  // The two leading backslashes give way to the prefix: \\server\share\a becomes
  // \\?\UNC\server\share\a.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Reads GetLastError, so it has to follow the failed call before another Windows call can change
// that value. It returns -1 in every case, which lets descriptor functions return it directly and
// makes `SetErrno() == 0` a way to set errno and return false.
int SetErrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    case ERROR_BROKEN_PIPE:
    case ERROR_BAD_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA: errno = EPIPE; break;
    default: errno = EIO; break;
  }
  return -1;
}

// Takes over the handle: on success closing the descriptor closes it, on failure it is closed
// here, so callers never close it themselves. An invalid handle is accepted, which lets a
// CreateFileW call be passed in directly, provided its last error is still in place.
int Descriptor(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return SetErrno();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// Six base-36 digits, lowest first: an `x` of 37 gives "bbaaaa". The counter sets calls within one
// tick apart, but names can still repeat, as 36^6 is less than 2^32; callers therefore create with
// CREATE_NEW and try again.
std::wstring UniqueSuffix() {
  static std::atomic<uint32_t> counter{0};
  uint32_t x = (counter.fetch_add(1) + GetTickCount() * 2654435761u) ^ (GetCurrentThreadId() << 16);
  std::wstring suffix;
  for (int i = 0; i < 6; ++i, x /= 36) suffix += L"abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
  return suffix;
}

// True for a name that Windows would take for something else: a device, a stream after ':', or a
// name whose last dot or space it drops.
bool NotAPlainName(const std::string& name) {
  if (name.empty() || name.find(':') != std::string::npos || name.back() == '.' || name.back() == ' ') {
    // "." and ".." end in a dot but are ordinary folder references, so they alone pass here; the
    // empty name is refused.
    return name != "." && name != "..";
  }
  // Devices are recognised whatever the extension, case or spaces before the dot: "aux.txt" gives
  // "AUX" and "com1 .log" gives "COM1".
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  // COM1 to COM9 and LPT1 to LPT9 are devices; "COM10" has five characters and is a plain name.
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

namespace {

// Whether a reparse point stands for another file (a symbolic link, a
// junction), rather than being a file of its own that a filter serves (as
// cloud and deduplicated files are).
bool IsLink(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag;
  // When the tag cannot be read the file counts as a link, so it is reported neither as a folder
  // nor as a regular file.
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

bool HandleFacts(HANDLE handle, FileFacts* facts) {
  *facts = FileFacts();
  // Devices and pipes succeed with the default facts: neither regular nor a folder, size 0.
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;  // a device or a pipe
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return SetErrno() == 0;
  facts->link = IsLink(handle, info.dwFileAttributes);
  // A junction or a link to a folder carries the directory attribute too. Testing `link` first
  // keeps the three kinds exclusive, as with lstat.
  facts->directory = !facts->link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts->regular = !facts->link && !facts->directory;
  facts->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts->device = info.dwVolumeSerialNumber;
  facts->number = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  // In 100 ns since 1601: kept as it is, only ever compared with itself.
  const uint64_t written = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  facts->modifiedSeconds = static_cast<int64_t>(written / 10000000u);
  // The remainder counts units of 100 ns: 25000003 gives 2 seconds and 5000003 units, which is
  // 500000300 ns.
  facts->modifiedNanoseconds = static_cast<uint32_t>(written % 10000000u) * 100u;
  return true;
}

bool PathFacts(const std::string& path, DWORD flags, FileFacts* facts) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Asking only for the
  // attributes lets files be examined whose contents the user may not read.
  const HANDLE handle = CreateFileW(FileName(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SetErrno() == 0;
  const bool ok = HandleFacts(handle, facts);
  CloseHandle(handle);
  return ok;
}

// Trailing separators are skipped: "a/b//" gives "b". A path of separators alone gives an empty
// string.
std::string LastPart(const std::string& path) {
  const size_t end = path.find_last_not_of("/\\");
  if (end == std::string::npos) return "";
  const size_t slash = path.find_last_of("/\\", end);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end + 1 - start);
}

// The archive frame's files, by UTF-8 name; others may read and remove them
// meanwhile, as on POSIX.
HANDLE OpenFrameFileByUtf8(const char* name, bool write) {
  return CreateFileW(FileName(name).c_str(), write ? GENERIC_WRITE : GENERIC_READ, kShareAll, nullptr,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool RemoveFrameFileByUtf8(const char* name) { return DeleteFileW(FileName(name).c_str()) != 0; }

// The console as the run found it, and whether its window is this run's alone.
UINT savedOutputCodePage = 0;
DWORD savedErrorMode = 0;
// True only when the new mode was accepted, so that RestoreConsole never writes back a mode that
// was not read.
bool errorModeChanged = false;
bool ownWindow = false;

}  // namespace

// Can run several times in one run, from FinishProgram, at exit and from the console handler; it
// writes the same saved values each time. Before StartProgram it does nothing.
void RestoreConsole() {
  if (savedOutputCodePage != 0) SetConsoleOutputCP(savedOutputCodePage);
  if (errorModeChanged) SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), savedErrorMode);
}

namespace {

std::vector<std::string> argumentText;
std::vector<char*> argumentPointers;

// C:\folder\name or \\server\share\name.
bool IsFullPath(const std::string& text) {
  // Setting bit 0x20 turns 'C' into 'c', so one range test covers both cases. "C:name" is not a
  // full path, as it depends on the drive's current folder.
  const char c = text.empty() ? '\0' : static_cast<char>(text[0] | 0x20);
  if (c >= 'a' && c <= 'z' && text.size() > 2 && text[1] == ':') return IsPathSeparator(text[2]);
  return text.size() > 2 && text[0] == '\\' && text[1] == '\\';
}

}  // namespace

void StartProgram(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) argumentText.push_back(Utf8(wide[i], wcslen(wide[i])));
    LocalFree(wide);
  }
  // Keeps the program's name at index 0 even when the command line could not be split, as the code
  // below counts from there.
  if (argumentText.empty()) argumentText.push_back("quorvane");
  // Files dropped on the program arrive as its only arguments, each a full
  // path: they are decoded.
  bool dropped = argumentText.size() > 1;
  // One argument that is no full path, such as an option or a command, turns this off. The test
  // sees only the arguments, so full paths typed at a prompt are decoded as well.
  for (size_t i = 1; dropped && i < argumentText.size(); ++i) dropped = IsFullPath(argumentText[i]);
  if (dropped) argumentText.insert(argumentText.begin() + 1, "decode");
  // Taken only after the last insertion: a growing vector moves its strings, and short ones keep
  // their characters inside the object, so earlier pointers would dangle.
  for (std::string& text : argumentText) argumentPointers.push_back(text.data());
  argumentPointers.push_back(nullptr);
  *argc = static_cast<int>(argumentText.size());
  *argv = argumentPointers.data();

  // A console that only this process uses was opened for it: a double-click or a drop.
  DWORD processes[2];
  // With room for two entries, 1 means this process alone; 0 is a failure, as when there is no
  // console, and counts as not our own window.
  ownWindow = GetConsoleProcessList(processes, 2) == 1;
  savedOutputCodePage = GetConsoleOutputCP();
  if (savedOutputCodePage != 0 && savedOutputCodePage != CP_UTF8) {
    SetConsoleOutputCP(CP_UTF8);
  } else {
    // Zero marks that there is nothing to restore, either because there is no console or because
    // it was already in UTF-8.
    savedOutputCodePage = 0;
  }
  // Covers runs that end through exit() without reaching FinishProgram. TerminateProcess skips
  // such functions, so the console handler calls RestoreConsole itself.
  atexit(RestoreConsole);
  // The progress line redraws itself with a terminal's escape sequences.
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (GetConsoleMode(error, &savedErrorMode)) {
    errorModeChanged = SetConsoleMode(error, savedErrorMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
  // Sound data and messages leave as they are, without a CR before each LF.
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
  // Points the archive frame's open and remove hooks at the functions above, so that its files get
  // the same treatment of UTF-8 and long names as the tool's own.
  OpenFrameFile = OpenFrameFileByUtf8;
  RemoveFrameFile = RemoveFrameFileByUtf8;
  // A double-click gives no arguments: say how the tool is used from Explorer.
  if (ownWindow && *argc == 1) {
    fputs("quorvane: drop sound files onto quorvane.exe to decode each into a WAVE file beside it, or run it in a "
          "command prompt (quorvane --help)\n",
          stderr);
  }
}

int FinishProgram(int status) {
  // Flushed while the console still takes UTF-8; text written after RestoreConsole could be shown
  // in another code page.
  fflush(stdout);
  fflush(stderr);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  // GetConsoleMode also tests that standard input is a console: with redirected input there is no
  // key to wait for.
  if (status != 0 && ownWindow && GetConsoleMode(input, &mode)) {
    fputs("\nPress any key to close this window.\n", stderr);
    fflush(stderr);
    // Drops keys pressed during the run, which would otherwise close the window at once.
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD got;
    while (ReadConsoleInputW(input, &record, 1, &got) && got == 1) {
      // Mouse, focus and key-release events arrive here too; only a key going down ends the wait.
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    }
  }
  RestoreConsole();
  return status;
}

bool StatPath(const std::string& path, FileFacts* facts) { return PathFacts(path, 0, facts); }
intptr_t SystemHandleOf(int fd) { return _get_osfhandle(fd); }

// Opens the link itself instead of its target, which is what makes `link` visible to HandleFacts.
bool StatLink(const std::string& path, FileFacts* facts) {
  return PathFacts(path, FILE_FLAG_OPEN_REPARSE_POINT, facts);
}

bool StatDescriptor(int fd, FileFacts* facts) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return HandleFacts(handle, facts);
}

// The backup flag makes folders open too, so success does not show that `path` is a file;
// StatDescriptor tells.
int OpenForReading(const std::string& path) {
  return Descriptor(CreateFileW(FileName(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                    _O_RDONLY);
}

int OpenForWriting(const std::string& path) {
  return Descriptor(CreateFileW(FileName(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr),
                    0);
}

// Without the backup flag a folder fails to open here, unlike in OpenForReading.
FILE* OpenFileForReading(const std::string& path) {
  const int fd = Descriptor(
      CreateFileW(FileName(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr), _O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* file = _fdopen(fd, "rb");
  // The descriptor owns the handle by now, so closing it releases both. Once _fdopen succeeds,
  // fclose does this.
  if (file == nullptr) _close(fd);
  return file;
}

void CloseDescriptor(int fd) { _close(fd); }

namespace {

// ReadFile or WriteFile at an offset, the descriptor's position kept.
int64_t TransferAt(int fd, void* buffer, size_t size, uint64_t offset, bool write) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER zero = {}, position;
  // Also fails for handles that have no position to ask for, so offset transfers are for files
  // that can seek.
  if (handle == INVALID_HANDLE_VALUE || !SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at = {};
  // The offset goes in as two halves: 0x100000005 gives a low part of 5 and a high part of 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // Sizes are 32-bit in these calls, so one transfer moves at most 1 GiB; a caller that asked for
  // more gets a smaller count and has to go on from there.
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD done = 0;
  const BOOL ok = write ? WriteFile(handle, buffer, want, &done, &at) : ReadFile(handle, buffer, want, &done, &at);
  // Reading at or past the end fails with ERROR_HANDLE_EOF, which becomes a count of 0, as pread
  // gives.
  const int64_t result = ok || GetLastError() == ERROR_HANDLE_EOF ? static_cast<int64_t>(done) : SetErrno();
  // A transfer on a synchronous handle moves its position even with an explicit offset, so it is
  // put back. This comes after `result`, which still needs the transfer's own last error.
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return result;
}

}  // namespace

int64_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  return TransferAt(fd, buffer, size, offset, false);
}

int64_t WriteAt(int fd, const void* data, size_t size, uint64_t offset) {
  return TransferAt(fd, const_cast<void*>(data), size, offset, true);
}

int64_t WriteDescriptor(int fd, const void* data, size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD done = 0;
  // At most 1 GiB goes out in one call; the count returned can be smaller than `size`, as with
  // write().
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  return WriteFile(handle, data, want, &done, nullptr) ? static_cast<int64_t>(done) : SetErrno();
}

// Only a console has a console mode. The runtime's _isatty would also say yes to other character
// devices, such as NUL.
bool IsTerminal(int fd) {
  DWORD mode;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

bool MakeDirectory(const std::string& path) {
  // Refuses "out/aux" or "out/name." before Windows can turn it into a device or a different name.
  // Only the last part is checked, the one being created.
  if (NotAPlainName(LastPart(path))) {
    errno = EINVAL;
    return false;
  }
  return CreateDirectoryW(FileName(path).c_str(), nullptr) ? true : SetErrno() == 0;
}

bool RemoveEmptyFolder(const std::string& path) {
  return RemoveDirectoryW(FileName(path).c_str()) ? true : SetErrno() == 0;
}

bool SyncDescriptor(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return FlushFileBuffers(handle) ? true : SetErrno() == 0;
}

// A hidden file that the system deletes as its handle closes, which it does
// however the process ends.
int OpenSpoolBeside(const std::string& path) {
  const size_t slash = path.find_last_of(kPathSeparators);
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // FileName sees the base before the six characters of the suffix are added: a base of 239
  // characters stays short and ends at 245, still below the limit.
  const std::wstring base = FileName(folder + ".quorvane-spool-" + std::to_string(GetCurrentProcessId()) + "-");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const HANDLE handle = CreateFileW((base + UniqueSuffix()).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                      CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr);
    // If no descriptor can be made, Descriptor closes the handle and the file goes with it.
    if (handle != INVALID_HANDLE_VALUE) return Descriptor(handle, 0);
    // Only a name already taken is worth another suffix; a missing folder or a refusal would fail
    // the same way each time.
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return SetErrno();
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  std::wstring pattern = FileName(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  // Not even "." was found, as in the empty root of a drive, which has no such entry: an empty
  // list, not a failure.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? true : SetErrno() == 0;
  do {
    const std::string name = Utf8(found.cFileName, wcslen(found.cFileName));
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(search, &found));
  // A false from FindNextFileW means either the end or an error, and only this value tells which.
  // It is saved because FindClose may overwrite it. After an error, `names` keeps the entries read
  // so far.
  const DWORD error = GetLastError();
  FindClose(search);
  SetLastError(error);
  return error == ERROR_NO_MORE_FILES ? true : SetErrno() == 0;
}

bool RealPath(const std::string& path, std::string* real) {
  const HANDLE handle = CreateFileW(FileName(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SetErrno() == 0;
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  // This count includes the terminator and the next one, on success, does not, so `got` below
  // `room` means that the whole path fitted.
  const DWORD room = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
  std::wstring name(room, L'\0');
  const DWORD got = room == 0 ? 0 : GetFinalPathNameByHandleW(handle, name.data(), room, flags);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (got == 0 || got >= room) {
    SetLastError(error);
    return SetErrno() == 0;
  }
  name.resize(got);
  // Without the \\?\ prefix, as the user spells paths.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    // \\?\UNC\server\share becomes \\server\share: the 8 characters of the prefix go and two
    // backslashes take their place.
    name = L"\\\\" + name.substr(8);
  } else if (name.rfind(L"\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  *real = Utf8(name.data(), name.size());
  return true;
}

// Goes through UTF-16 because a path built from a narrow string would be read in the system's code
// page.
std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(Wide(utf8)); }

std::string Utf8Of(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  return Utf8(text.data(), text.size());
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
const char kPathSeparators[] = "/\\";
