// The one function of the host's utf8api.dll that the component imports.
#pragma once

#if defined(_WIN32) && !defined(QV_BUILDING_UTF8API)
#define QV_UTF8API_IMPORT __declspec(dllimport)
#else
#define QV_UTF8API_IMPORT
#endif

// Case-insensitive comparison of two UTF-8 texts: 0 when they are equal
// without regard to case, else <0 or >0. cdecl, exported undecorated.
extern "C" QV_UTF8API_IMPORT int stricmp_utf8(const char* a, const char* b);
