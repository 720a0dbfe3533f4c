/*
 * Turns the play settings into ini text and back, and finds the file that holds them. Loading and
 * saving both try the path beside the module first and turn to the user's folder when that one
 * cannot be used. Loading starts from the defaults of PlaySettings and lets the parser overwrite
 * just the fields whose text is valid, so a bad line leaves its setting as it was. Text from disk
 * has no terminating NUL and is walked as begin and end pointers.
 */
#include "winamp2/settings.h"

#include "winamp2/system.h"

namespace {

constexpr size_t kPathBytes = 1024;
// An ini file of ours is a few lines; anything past this is not read.
constexpr uint32_t kMaxFileBytes = 4096;
// Lower case because Equals folds only the text, not the word; the "[Quorvane]" that
// FormatSettings writes matches it.
constexpr char kSection[] = "quorvane";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether [begin, end) equals `word`, ignoring ASCII case.
bool Equals(const char* begin, const char* end, const char* word) {
  for (; begin < end && *word != '\0'; ++begin, ++word) {
    if (Lower(*begin) != *word) return false;
  }
  return begin == end && *word == '\0';
}

// The carriage return counts as space, so CRLF lines lose theirs here; blank text ends with both
// pointers equal.
void Trim(const char** begin, const char** end) {
  while (*begin < *end && IsSpace(**begin)) ++*begin;
  while (*end > *begin && IsSpace((*end)[-1])) --*end;
}

// A copy of [begin, end) as a string, cut to `size`.
void CopyValue(const char* begin, const char* end, char* out, size_t size) {
  size_t n = 0;
  for (; begin < end && n + 1 < size; ++begin) out[n++] = *begin;
  out[n] = '\0';
}

// The ini file beside the module: its name with ".ini" for its extension.
bool BesideModule(HINSTANCE instance, char* path) {
  if (!wa_system::ModulePath(instance, path, kPathBytes)) return false;
  char* name = path;
  char* dot = nullptr;
  // CharNextA steps over double-byte characters whole, as a second byte may have the value of '\'.
  for (char* p = path; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/') {
      name = p + 1;
      // A dot in a folder name is no extension: the one in "C:\my.app\plug" is forgotten at the
      // next separator.
      dot = nullptr;
    } else if (*p == '.') {
      dot = p;
    }
  }
  // A name without a dot, or with only a leading one, gets ".ini" appended.
  char* end = dot != nullptr && dot > name ? dot : name + lstrlenA(name);
  if (static_cast<size_t>(end - path) + sizeof ".ini" > kPathBytes) return false;
  lstrcpynA(end, ".ini", sizeof ".ini");
  return true;
}

// The file in the user's settings folder; `folder` gets its folder.
bool InUserFolder(char* path, char* folder) {
  if (!wa_system::UserSettingsFolder(folder, kPathBytes)) return false;
  const int length = lstrlenA(folder);
  if (static_cast<size_t>(length) + sizeof "\\Quorvane\\in_quorvane.ini" > kPathBytes) return false;
  lstrcpynA(folder + length, "\\Quorvane", kPathBytes - static_cast<size_t>(length));
  lstrcpynA(path, folder, kPathBytes);
  lstrcpynA(path + lstrlenA(path), "\\in_quorvane.ini", kPathBytes - static_cast<size_t>(lstrlenA(path)));
  return true;
}

// True once the file was read, even when no key in it was usable; LoadSettings then looks no
// further.
bool ReadSettingsFile(const char* path, PlaySettings* settings) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char text[kMaxFileBytes];
  DWORD got = 0;
  const BOOL ok = ReadFile(file, text, sizeof text, &got, nullptr);
  CloseHandle(file);
  if (!ok) return false;
  ParseSettings(text, got, settings);
  return true;
}

bool WriteSettingsFile(const char* path, const PlaySettings& settings) {
  char text[256];
  const size_t length = FormatSettings(settings, text, sizeof text);
  if (length == 0) return false;
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const BOOL ok = WriteFile(file, text, static_cast<DWORD>(length), &done, nullptr);
  // CloseHandle comes first so that the file is closed even when the write failed or fell short.
  return CloseHandle(file) && ok && done == length;
}

}  // namespace

// The first character must be a digit, which refuses empty text, signs and spaces; `value` is left
// alone on failure.
bool ParseCount(const char* text, uint32_t most, uint32_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  uint64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + static_cast<uint64_t>(*text - '0');
    // Checked at each digit, so n fits 32 bits before the next multiplication and the 64-bit sum
    // cannot overflow.
    if (n > most) return false;
  }
  if (*text != '\0') return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

bool ParseSeconds(const char* text, uint32_t most, uint32_t* ms) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  uint64_t whole = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    whole = whole * 10 + static_cast<uint64_t>(*text - '0');
    // A coarse bound that stops long numbers early; with `most` at 3600000 it lets 3601 through,
    // and the exact test on the total refuses it.
    if (whole > most / 1000 + 1) return false;
  }
  uint64_t fraction = 0;
  if (*text == '.') {
    ++text;
    // Weight of the next decimal in milliseconds: 100, 10, 1, then 0. "2.25" gives 2 * 100 + 5 *
    // 10 = 250, in all 2250; "5." is accepted as 5000.
    uint64_t scale = 100;
    for (; *text >= '0' && *text <= '9'; ++text) {
      if (scale == 0) return false;  // more than three decimals
      fraction += static_cast<uint64_t>(*text - '0') * scale;
      scale /= 10;
    }
  }
  if (*text != '\0') return false;
  const uint64_t total = whole * 1000 + fraction;
  if (total > most) return false;
  *ms = static_cast<uint32_t>(total);
  return true;
}

void ParseSettings(const char* text, size_t size, PlaySettings* settings) {
  bool inSection = false;
  const char* end = text + size;
  for (const char* line = text; line < end;) {
    const char* lineEnd = line;
    while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
    const char* a = line;
    const char* b = lineEnd;
    // Moved on before any `continue` below, or a skipped line would be read forever.
    line = lineEnd < end ? lineEnd + 1 : end;
    Trim(&a, &b);
    if (a == b || *a == ';' || *a == '#') continue;
    if (*a == '[') {
      const char* close = b;
      // Another header ends the section and a later [Quorvane] opens it again; a repeated key
      // takes its last valid value.
      inSection = b - a >= 2 && b[-1] == ']' && Equals(a + 1, close - 1, kSection);
      continue;
    }
    if (!inSection) continue;
    const char* equals = a;
    while (equals < b && *equals != '=') ++equals;
    if (equals == b) continue;
    const char* keyEnd = equals;
    const char* value = equals + 1;
    const char* keyBegin = a;
    Trim(&keyBegin, &keyEnd);
    Trim(&value, &b);
    char number[32];
    // The parsers need a NUL and refuse anything after the number, so "loops=2 x" changes nothing.
    CopyValue(value, b, number, sizeof number);
    uint32_t parsed = 0;
    if (Equals(keyBegin, keyEnd, "loops")) {
      if (ParseCount(number, kMaxLoops, &parsed)) settings->loops = parsed;
    } else if (Equals(keyBegin, keyEnd, "fade")) {
      if (ParseSeconds(number, kMaxFadeMs, &parsed)) settings->fadeMs = parsed;
    } else if (Equals(keyBegin, keyEnd, "ignore_loops")) {
      if (ParseCount(number, 1, &parsed)) settings->ignoreLoops = parsed != 0;
    }
  }
}

size_t FormatSettings(const PlaySettings& settings, char* out, size_t size) {
  char text[256];
  const uint32_t fade = settings.fadeMs;
  int n;
  // The fade as the shortest of "5", "2.5", "0.25", "0.125".
  if (fade % 1000 == 0) {
    n = wsprintfA(text, "[Quorvane]\r\nloops=%u\r\nfade=%u\r\nignore_loops=%u\r\n", settings.loops, fade / 1000,
                  settings.ignoreLoops ? 1u : 0u);
  } else if (fade % 100 == 0) {
    n = wsprintfA(text, "[Quorvane]\r\nloops=%u\r\nfade=%u.%u\r\nignore_loops=%u\r\n", settings.loops, fade / 1000,
                  fade % 1000 / 100, settings.ignoreLoops ? 1u : 0u);
  } else if (fade % 10 == 0) {
    // The padding keeps the zero after the point: 5050 ms gives 5050 % 1000 / 10 = 5, written
    // "5.05" and not "5.5".
    n = wsprintfA(text, "[Quorvane]\r\nloops=%u\r\nfade=%u.%02u\r\nignore_loops=%u\r\n", settings.loops,
                  fade / 1000, fade % 1000 / 10, settings.ignoreLoops ? 1u : 0u);
  } else {
    n = wsprintfA(text, "[Quorvane]\r\nloops=%u\r\nfade=%u.%03u\r\nignore_loops=%u\r\n", settings.loops,
                  fade / 1000, fade % 1000, settings.ignoreLoops ? 1u : 0u);
  }
  if (n <= 0 || static_cast<size_t>(n) + 1 > size) return 0;
  lstrcpynA(out, text, n + 1);
  return static_cast<size_t>(n);
}

PlaySettings LoadSettings(HINSTANCE instance) {
  PlaySettings settings;
  char path[kPathBytes];
  char folder[kPathBytes];
  if (BesideModule(instance, path) && ReadSettingsFile(path, &settings)) return settings;
  if (InUserFolder(path, folder)) ReadSettingsFile(path, &settings);
  return settings;
}

bool SaveSettings(HINSTANCE instance, const PlaySettings& settings) {
  char path[kPathBytes];
  char folder[kPathBytes];
  if (BesideModule(instance, path) && WriteSettingsFile(path, settings)) return true;
  if (!InUserFolder(path, folder)) return false;
#if defined(_WIN32)
  // The result is not checked: the folder may already exist, and if it could not be made the write
  // below fails.
  CreateDirectoryA(folder, nullptr);
#endif
  return WriteSettingsFile(path, settings);
}
