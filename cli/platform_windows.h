// What the Windows files of the command-line tool share: names in UTF-8 and
// UTF-16, errno for the system's errors, descriptors made from handles, and
// the console as the run found it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <string>

std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* text, size_t length);

// The name to give the wide functions: past their usual limit of 260
// characters, the full path in the \\?\ form, which has none.
std::wstring FileName(const std::string& utf8);

// Six letters and digits that differ from call to call, for the name of a new file.
std::wstring UniqueSuffix();

// errno for the last failed system call.
int SetErrno();

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor for a handle, or -1 (the handle then closed).
int Descriptor(HANDLE handle, int flags);

// Whether Windows would take `name` (one part of a path) for something other
// than a file of that name: a device (CON, NUL, COM1 and the like, with any
// extension), a stream of another file (a ':'), or a name it trims (a
// trailing dot or space). A file name from an archive must not be such.
bool NotAPlainName(const std::string& name);

// Puts back the console's output code page and error mode as the run found them.
void RestoreConsole();
