// The command-line tool's system interface on Windows. Names are UTF-8 inside
// the tool and UTF-16 at every call that takes one, so that any name works
// whatever the system's code page; descriptors are the C runtime's, made
// from handles that the wide functions open.
//
// The temporary outputs of pending_file.h are made here as on Linux
// (.NAME.part-PID-XXXXXX beside NAME): Ctrl-C, Ctrl-Break and closing the
// console window remove them before the process ends, and a run that writes
// NAME removes one that a process no longer running left there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/pending_file.h"
#include "cli/platform.h"
#include "cli/temp_slots.h"
#include "spi/common/archive_frame.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// The name to give the wide functions: past their usual limit of 260
// characters, the full path in the \\?\ form, which has none.
std::wstring FileName(const std::string& utf8) {
  std::wstring name = Wide(utf8);
  if (name.size() < 240 || name.rfind(L"\\\\", 0) == 0) return name;
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// errno for the last failed system call.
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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor for a handle, or -1 (the handle then closed).
int Descriptor(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return SetErrno();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

bool HandleFacts(HANDLE handle, FileFacts* facts) {
  *facts = FileFacts();
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;  // a device or a pipe
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return SetErrno() == 0;
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts->directory = !link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts->regular = !link && !facts->directory;
  facts->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts->device = info.dwVolumeSerialNumber;
  facts->number = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool PathFacts(const std::string& path, DWORD flags, FileFacts* facts) {
  const HANDLE handle = CreateFileW(FileName(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SetErrno() == 0;
  const bool ok = HandleFacts(handle, facts);
  CloseHandle(handle);
  return ok;
}

// Whether Windows would take `name` (one part of a path) for something other
// than a file of that name: a device (CON, NUL, COM1 and the like, with any
// extension), a stream of another file (a ':'), or a name it trims (a
// trailing dot or space). A file name from an archive must not be such.
bool NotAPlainName(const std::string& name) {
  if (name.empty() || name.find(':') != std::string::npos || name.back() == '.' || name.back() == ' ') {
    return name != "." && name != "..";
  }
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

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
bool errorModeChanged = false;
bool ownWindow = false;

void RestoreConsole() {
  if (savedOutputCodePage != 0) SetConsoleOutputCP(savedOutputCodePage);
  if (errorModeChanged) SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), savedErrorMode);
}

std::vector<std::string> argumentText;
std::vector<char*> argumentPointers;

// C:\folder\name or \\server\share\name.
bool IsFullPath(const std::string& text) {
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
  if (argumentText.empty()) argumentText.push_back("quorvane");
  // Files dropped on the program arrive as its only arguments, each a full
  // path: they are decoded.
  bool dropped = argumentText.size() > 1;
  for (size_t i = 1; dropped && i < argumentText.size(); ++i) dropped = IsFullPath(argumentText[i]);
  if (dropped) argumentText.insert(argumentText.begin() + 1, "decode");
  for (std::string& text : argumentText) argumentPointers.push_back(text.data());
  argumentPointers.push_back(nullptr);
  *argc = static_cast<int>(argumentText.size());
  *argv = argumentPointers.data();

  // A console that only this process uses was opened for it: a double-click or a drop.
  DWORD processes[2];
  ownWindow = GetConsoleProcessList(processes, 2) == 1;
  savedOutputCodePage = GetConsoleOutputCP();
  if (savedOutputCodePage != 0 && savedOutputCodePage != CP_UTF8) {
    SetConsoleOutputCP(CP_UTF8);
  } else {
    savedOutputCodePage = 0;
  }
  atexit(RestoreConsole);
  // The progress line redraws itself with a terminal's escape sequences.
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (GetConsoleMode(error, &savedErrorMode)) {
    errorModeChanged = SetConsoleMode(error, savedErrorMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
  // Sound data and messages leave as they are, without a CR before each LF.
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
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
  fflush(stdout);
  fflush(stderr);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (status != 0 && ownWindow && GetConsoleMode(input, &mode)) {
    fputs("\nPress any key to close this window.\n", stderr);
    fflush(stderr);
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD got;
    while (ReadConsoleInputW(input, &record, 1, &got) && got == 1) {
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    }
  }
  RestoreConsole();
  return status;
}

bool StatPath(const std::string& path, FileFacts* facts) { return PathFacts(path, 0, facts); }
intptr_t SystemHandleOf(int fd) { return _get_osfhandle(fd); }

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

int OpenForReading(const std::string& path) {
  return Descriptor(CreateFileW(FileName(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                    _O_RDONLY);
}

int OpenForWriting(const std::string& path) {
  return Descriptor(CreateFileW(FileName(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr),
                    0);
}

FILE* OpenFileForReading(const std::string& path) {
  const int fd = Descriptor(
      CreateFileW(FileName(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr), _O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) _close(fd);
  return file;
}

void CloseDescriptor(int fd) { _close(fd); }

namespace {

// ReadFile or WriteFile at an offset, the descriptor's position kept.
int64_t TransferAt(int fd, void* buffer, size_t size, uint64_t offset, bool write) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER zero = {}, position;
  if (handle == INVALID_HANDLE_VALUE || !SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD done = 0;
  const BOOL ok = write ? WriteFile(handle, buffer, want, &done, &at) : ReadFile(handle, buffer, want, &done, &at);
  const int64_t result = ok || GetLastError() == ERROR_HANDLE_EOF ? static_cast<int64_t>(done) : SetErrno();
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
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  return WriteFile(handle, data, want, &done, nullptr) ? static_cast<int64_t>(done) : SetErrno();
}

bool IsTerminal(int fd) {
  DWORD mode;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

bool MakeDirectory(const std::string& path) {
  if (NotAPlainName(LastPart(path))) {
    errno = EINVAL;
    return false;
  }
  return CreateDirectoryW(FileName(path).c_str(), nullptr) ? true : SetErrno() == 0;
}

bool RemoveEmptyFolder(const std::string& path) {
  return RemoveDirectoryW(FileName(path).c_str()) ? true : SetErrno() == 0;
}

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(Wide(utf8)); }

std::string Utf8Of(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  return Utf8(text.data(), text.size());
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
const char kPathSeparators[] = "/\\";

namespace {

// A bracket expression at `p` (just after '['), as fnmatch reads it: the
// result is whether `c` is in it, `end` the position after its ']', or
// false in `valid` when no ']' closes it (the '[' is then a plain character).
bool InBracket(const char* p, char c, const char** end, bool* valid) {
  const bool negate = *p == '!' || *p == '^';
  if (negate) ++p;
  bool found = false;
  bool first = true;
  while (*p != '\0' && (*p != ']' || first)) {
    first = false;
    char low = *p;
    if (low == '\\' && p[1] != '\0') low = *++p;
    ++p;
    char high = low;
    if (*p == '-' && p[1] != ']' && p[1] != '\0') {
      high = p[1];
      if (high == '\\' && p[2] != '\0') high = *++p;
      p += 2;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high)) found = true;
  }
  *valid = *p == ']';
  *end = p + 1;
  return found != negate;
}

bool Matches(const char* p, const char* n, bool slashes) {
  for (;;) {
    switch (*p) {
      case '\0': return *n == '\0';
      case '?':
        if (*n == '\0' || (slashes && *n == '/')) return false;
        ++p;
        ++n;
        break;
      case '*':
        while (*p == '*') ++p;
        for (;; ++n) {
          if (Matches(p, n, slashes)) return true;
          if (*n == '\0' || (slashes && *n == '/')) return false;
        }
      case '[': {
        const char* end;
        bool valid;
        const bool in = *n != '\0' && InBracket(p + 1, *n, &end, &valid);
        if (*n != '\0' && !valid) {  // a plain '['
          if (*n != '[') return false;
          ++p;
          ++n;
          break;
        }
        if (!in || (slashes && *n == '/')) return false;
        p = end;
        ++n;
        break;
      }
      case '\\':
        if (p[1] != '\0') ++p;
        [[fallthrough]];
      default:
        if (*p != *n) return false;
        ++p;
        ++n;
        break;
    }
  }
}

}  // namespace

bool MatchesGlob(const std::string& pattern, const std::string& name, bool slashes) {
  return Matches(pattern.c_str(), name.c_str(), slashes);
}

struct TextDecoder {
  UINT codePage;
  UINT maxCharBytes;
};

namespace {

// The Windows code page of an iconv-style name, or 0.
UINT CodePageOf(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  static const struct {
    const char* name;
    UINT codePage;
  } kNames[] = {{"UTF8", CP_UTF8},      {"SHIFTJIS", 932},  {"SJIS", 932},     {"MSKANJI", 932},  {"GBK", 936},
                {"GB2312", 936},        {"EUCCN", 936},     {"GB18030", 54936}, {"BIG5", 950},     {"EUCKR", 51949},
                {"UHC", 949},           {"JOHAB", 1361},    {"EUCJP", 20932},  {"ISO2022JP", 50220},
                {"KOI8R", 20866},       {"KOI8U", 21866},   {"ASCII", 20127},  {"USASCII", 20127},
                {"LATIN1", 28591},      {"ISO88591", 28591}, {"ISO88592", 28592}, {"ISO88595", 28595},
                {"ISO88597", 28597},    {"ISO885915", 28605}};
  for (const auto& entry : kNames) {
    if (key == entry.name) return entry.codePage;
  }
  for (const char* prefix : {"CP", "WINDOWS", "IBM", "MS"}) {
    const size_t length = strlen(prefix);
    if (key.compare(0, length, prefix) != 0 || key.size() == length || key.size() > length + 5) continue;
    UINT number = 0;
    for (size_t i = length; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return 0;
      number = number * 10 + static_cast<UINT>(key[i] - '0');
    }
    return number;
  }
  return 0;
}

bool AnsiDoubleByte(UINT codePage) { return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950; }

void AppendUtf8(const wchar_t* text, int length, std::string* out) { *out += Utf8(text, static_cast<size_t>(length)); }

void AppendEscape(unsigned char byte, std::string* out) {
  char escape[4];
  snprintf(escape, sizeof escape, "%%%02X", byte);
  *out += escape;
}

}  // namespace

TextDecoder* OpenTextDecoder(const std::string& encoding) {
  UINT codePage = CodePageOf(encoding);
  if (codePage == 51949 && !IsValidCodePage(codePage)) codePage = 949;  // EUC-KR within UHC, which extends it
  CPINFO info;
  if (codePage == 0 || !IsValidCodePage(codePage) || !GetCPInfo(codePage, &info)) return nullptr;
  return new TextDecoder{codePage, info.MaxCharSize};
}

void CloseTextDecoder(TextDecoder* decoder) { delete decoder; }

std::string DecodeText(TextDecoder* decoder, const std::string& bytes) {
  // UTF-8 stays as it is; NameConverter marks its malformed sequences.
  if (decoder->codePage == CP_UTF8) return bytes;
  std::string out;
  wchar_t wide[4];
  if (decoder->maxCharBytes > 2) {
    // A code page of longer or stateful sequences converts as a whole.
    const int n = MultiByteToWideChar(decoder->codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(decoder->codePage, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    AppendUtf8(text.data(), n, &out);
    return out;
  }
  // One character at a time, so that each byte that does not convert shows.
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const int length = decoder->maxCharBytes == 2 && IsDBCSLeadByteEx(decoder->codePage, lead) ? 2 : 1;
    int n = i + static_cast<size_t>(length) <= bytes.size()
                ? MultiByteToWideChar(decoder->codePage, MB_ERR_INVALID_CHARS, bytes.data() + i, length, wide, 4)
                : 0;
    // A character the code page does not define must not come back as a NUL,
    // which would end the name early.
    if (n > 0 && lead != 0 && wide[0] == L'\0') n = 0;
    // Nor is a single byte of Windows' own double-byte code pages a C1
    // control: 932 has 0x80 so only as a place-holder, which iconv's CP932
    // does not define. (EUC-JP's single bytes 0x80-0x8D are C1 controls.)
    if (n > 0 && length == 1 && AnsiDoubleByte(decoder->codePage) && wide[0] >= 0x80 && wide[0] <= 0x9F) n = 0;
    if (n <= 0) {
      AppendEscape(lead, &out);
      ++i;
      continue;
    }
    AppendUtf8(wide, n, &out);
    i += static_cast<size_t>(length);
  }
  return out;
}

const char kEncodingHint[] = "Windows code pages are named as CP932, CP936, CP949, CP950, CP1252 or UTF-8";

// ---- Temporary outputs, interrupts, standard input (pending_file.h) ----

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
  static std::atomic<uint32_t> counter{0};
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    uint32_t x = (counter.fetch_add(1) + GetTickCount() * 2654435761u) ^ (GetCurrentThreadId() << 16);
    std::wstring path = base;
    for (int i = 0; i < 6; ++i, x /= 36) path += L"abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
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
    const int saved = errno;
    ReleaseSlot(slot_);
    slot_ = nullptr;
    errno = saved;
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
