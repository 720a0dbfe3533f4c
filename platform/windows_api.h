// The part of the Windows API that the plug-ins use.
//
// On Windows this is <windows.h> itself. Elsewhere it is a small layer of our
// own over POSIX, with these conventions so that a host written on Linux can
// load and drive the plug-ins:
//   - a file HANDLE is the file descriptor as a pointer-sized value, and
//     INVALID_HANDLE_VALUE is -1;
//   - every local-memory block is fixed and comes from malloc: the handle is
//     its address, LocalLock returns it, LocalFree or free() releases it,
//     and LocalSize gives the size asked for (0 for a zero-size block);
//   - IsDBCSLeadByte is the Shift-JIS lead-byte predicate, because the entry
//     names inside the game archives are Shift-JIS whatever the system, and
//     lstrcmpiA folds no trail byte of such a character;
//   - CharNextA/CharPrevA step over UTF-8 sequences, because Linux paths are
//     UTF-8.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#define QV_EXPORT extern "C" __declspec(dllexport)

#else  // POSIX

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
typedef uint16_t WCHAR;
typedef size_t SIZE_T;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const WCHAR* LPCWSTR;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;

#define TRUE 1
#define FALSE 0

// A critical section is a recursive mutex: Windows lets its owner enter again.
typedef struct {
  pthread_mutex_t mutex;
} CRITICAL_SECTION;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define HEAP_ZERO_MEMORY 0x00000008u

#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#define CP_ACP 0
#define CP_UTF8 65001

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

extern "C" {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPVOID overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL CloseHandle(HANDLE object);
BOOL DeleteFileA(LPCSTR name);
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for anything
// else that exists, INVALID_FILE_ATTRIBUTES when the name reaches nothing.
DWORD GetFileAttributesA(LPCSTR name);

HANDLE GetProcessHeap(void);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
LPVOID LocalLock(HLOCAL memory);
BOOL LocalUnlock(HLOCAL memory);
HLOCAL LocalFree(HLOCAL memory);
SIZE_T LocalSize(HLOCAL memory);

INT MulDiv(INT number, INT numerator, INT denominator);

INT lstrlenA(LPCSTR text);
LPSTR lstrcpynA(LPSTR dest, LPCSTR src, INT max);
INT lstrcmpA(LPCSTR a, LPCSTR b);
INT lstrcmpiA(LPCSTR a, LPCSTR b);
LPSTR CharNextA(LPCSTR p);
LPSTR CharPrevA(LPCSTR start, LPCSTR p);
BOOL IsDBCSLeadByte(BYTE c);
INT wsprintfA(LPSTR out, LPCSTR format, ...);

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);

INT WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, INT wideCount, LPSTR out,
                        INT outBytes, LPCSTR defaultChar, LPBOOL usedDefault);

BOOL DisableThreadLibraryCalls(HMODULE module);

}  // extern "C"

#endif  // POSIX
