// Our own stricmp_utf8, with the answer the component relies on from the
// host's: 0 for two UTF-8 texts that are equal without regard to case. The
// native component has it built in; for Windows test runs it is built as a
// utf8api.dll of its own, since the real one ships with the player.
//
// ASCII letters are folded; every other byte is compared as it stands, which
// orders valid UTF-8 by code point. The component's extensions are ASCII, so
// folding beyond ASCII would change no answer it asks for.
#define QV_BUILDING_UTF8API
#include "fb2k/sdk/utf8api.h"

namespace {

unsigned FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

// The Windows DLL exports it through utf8api.def.
extern "C" int stricmp_utf8(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned x = FoldAscii(static_cast<unsigned char>(*a));
    const unsigned y = FoldAscii(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}
