// What the command-line tool needs from the system, behind one interface:
// platform_posix.cpp for Linux; platform_windows.cpp for Windows, with the
// glob matcher and the code pages in text_windows.cpp. Every path is UTF-8;
// on Windows each is opened through the wide (UTF-16) functions, so that any
// name works whatever the system's code page. Failures set errno.
// The temporary outputs, interrupts and standard input are pending_file.h's.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32) && !defined(EDQUOT)
#define EDQUOT ENOSPC  // Windows tells of a full quota as of a full disk
#endif

// Call first in main: the arguments as UTF-8 (on Windows from the system's
// UTF-16 command line, with "decode" put in front of files dropped on the
// program), UTF-8 to the console, binary standard streams; a reader of
// standard output that goes away shows as EPIPE on the write.
void StartProgram(int* argc, char*** argv);
// Call with the exit status before returning it from main: the console as it
// was; on Windows, a window opened for this run alone (a double-click or a
// drop) waits for a key when the run failed, so that its messages can be read.
int FinishProgram(int status);

// What stat() tells of a file; `device` and `number` tell one file from another.
struct FileFacts {
  bool directory = false;
  bool regular = false;
  bool link = false;  // a symbolic link (on Windows any reparse point: links, junctions), only from StatLink
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t number = 0;
  // The last modification (on Windows the last-write time, to its 100 ns).
  int64_t modifiedSeconds = 0;
  uint32_t modifiedNanoseconds = 0;
};
// Whether two results are of one file.
inline bool SameFile(const FileFacts& a, const FileFacts& b) { return a.device == b.device && a.number == b.number; }
// Following symbolic links (stat), or not (lstat).
bool StatPath(const std::string& path, FileFacts* facts);
bool StatLink(const std::string& path, FileFacts* facts);
bool StatDescriptor(int fd, FileFacts* facts);

// Descriptors of the C runtime, in binary mode, not inherited by children;
// on Windows a folder opens too, as on POSIX.
int OpenForReading(const std::string& path);
int OpenForWriting(const std::string& path);  // an existing file or device, not truncated
// The system's handle behind a descriptor: the descriptor itself on POSIX
// (as the Windows API layer takes it), the file's HANDLE on Windows.
intptr_t SystemHandleOf(int fd);
FILE* OpenFileForReading(const std::string& path);
void CloseDescriptor(int fd);
// pread and pwrite: the position of the descriptor is left alone on POSIX,
// and may move on Windows (no caller shares a descriptor between the two).
int64_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset);
int64_t WriteAt(int fd, const void* data, size_t size, uint64_t offset);
// write(); on Windows a reader that went away is EPIPE, as on POSIX.
int64_t WriteDescriptor(int fd, const void* data, size_t size);
bool IsTerminal(int fd);
// fsync: the data on the disk before the file is renamed into place.
bool SyncDescriptor(int fd);
// An unnamed file beside `path` (in its folder), open for reading and writing,
// gone when it is closed or the process ends however it ends: O_TMPFILE or a
// name removed at once on POSIX, a hidden name deleted on close on Windows.
int OpenSpoolBeside(const std::string& path);
// mkdir with mode 0777 (less the creation mask).
bool MakeDirectory(const std::string& path);
// rmdir: only an empty folder goes.
bool RemoveEmptyFolder(const std::string& path);
// The names in a folder but "." and "..", in the order the system lists them.
bool ListFolder(const std::string& path, std::vector<std::string>* names);
// realpath: the full path with every link resolved (on Windows C:\... or
// \\server\share\..., as the system spells the names).
bool RealPath(const std::string& path, std::string* real);

// std::filesystem's path of a UTF-8 name, and back.
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);
// "/", and on Windows also "\".
bool IsPathSeparator(char c);
extern const char kPathSeparators[];

// fnmatch: '*', '?', '[...]' and '\' escapes; with `slashes`, '*' and '?'
// and brackets never match a '/'.
bool MatchesGlob(const std::string& pattern, const std::string& name, bool slashes);

// Text in a code page, to UTF-8: iconv on POSIX, Windows' code page
// functions there (names such as CP932, SHIFT_JIS, GBK, BIG5, EUC-KR, UTF-8).
struct TextDecoder;
TextDecoder* OpenTextDecoder(const std::string& encoding);  // nullptr: not known
void CloseTextDecoder(TextDecoder* decoder);
// Every byte that does not convert is kept visible as %XX.
std::string DecodeText(TextDecoder* decoder, const std::string& bytes);
// UTF-8 to text in a code page: iconv on POSIX, Windows' code page functions
// there, with no best fit: a character the code page has no bytes for is
// refused, never written as a look-alike or a '?'.
struct TextEncoder;
TextEncoder* OpenTextEncoder(const std::string& encoding);  // nullptr: not known
void CloseTextEncoder(TextEncoder* encoder);
// False when `utf8` is not UTF-8 or holds such a character.
bool EncodeText(TextEncoder* encoder, const std::string& utf8, std::string* out);
// How the code pages are named, for the message about an unknown one.
extern const char kEncodingHint[];
