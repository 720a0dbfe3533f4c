#include "core/game_loop.h"

#include <cstring>

#include "core/codec.h"
#include "platform/windows_api.h"

namespace {

constexpr uint32_t kLoopToEnd = 99999999;
constexpr uint32_t kPathLimit = 4096;

// Shift-JIS lead bytes: the byte after one is the second half of a character
// and is compared as it is, never case-folded.
bool IsShiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

uint8_t FoldAscii(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b; }

// Whether `text` (not terminated, `length` bytes) names `name` (terminated),
// ASCII letters compared without case.
bool SameName(const char* text, uint32_t length, const char* name) {
  uint32_t i = 0;
  for (; i < length && name[i] != '\0'; ++i) {
    const uint8_t a = static_cast<uint8_t>(text[i]);
    const uint8_t b = static_cast<uint8_t>(name[i]);
    if (IsShiftJisLead(a)) {
      if (a != b || i + 1 >= length || text[i + 1] != name[i + 1]) return false;
      ++i;
      continue;
    }
    if (FoldAscii(a) != FoldAscii(b)) return false;
  }
  return i == length && name[i] == '\0';
}

// A cursor over one line of a file.
struct Line {
  const char* p;
  const char* end;

  void SkipSpaces() {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  }
  bool Take(char c) {
    SkipSpaces();
    if (p >= end || *p != c) return false;
    ++p;
    return true;
  }
  // A decimal number of at most 9 digits, so that it fits 32 bits.
  bool Number(uint32_t* value) {
    SkipSpaces();
    uint32_t v = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 10) {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || digits > 9) return false;
    *value = v;
    return true;
  }
};

// A file's name without its extension.
void NameOf(const char* fileName, char* out) {
  lstrcpynA(out, fileName, kBaseNameSize);
  char* dot = nullptr;
  for (char* p = out; *p != '\0'; p = CharNextA(p)) {
    if (*p == '.') dot = p;
  }
  if (dot != nullptr && dot != out) *dot = '\0';
}

// Calls `line` on every line of `text`, CRLF or LF, until it returns true.
template <typename Fn>
bool EachLine(const char* text, uint32_t bytes, Fn line) {
  const char* p = text;
  const char* const end = text + bytes;
  while (p < end) {
    const char* stop = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (stop == nullptr) stop = end;
    const char* last = stop;
    if (last > p && last[-1] == '\r') --last;
    if (line(Line{p, last})) return true;
    p = stop + 1;
  }
  return false;
}

// #DSTRACK = START - END - REPEAT = "name" = "alias": the loop REPEAT..END.
bool FindGameexeLoop(const char* text, uint32_t bytes, const char* name, uint32_t* start, uint32_t* end) {
  return EachLine(text, bytes, [&](Line line) {
    static constexpr char kKey[] = "#DSTRACK";
    line.SkipSpaces();
    if (static_cast<size_t>(line.end - line.p) < sizeof kKey - 1 || memcmp(line.p, kKey, sizeof kKey - 1) != 0) {
      return false;
    }
    line.p += sizeof kKey - 1;
    uint32_t first, last, repeat;
    if (!line.Take('=') || !line.Number(&first) || !line.Take('-') || !line.Number(&last) || !line.Take('-') ||
        !line.Number(&repeat) || !line.Take('=') || !line.Take('"')) {
      return false;
    }
    const char* quote = static_cast<const char*>(memchr(line.p, '"', static_cast<size_t>(line.end - line.p)));
    if (quote == nullptr || !SameName(line.p, static_cast<uint32_t>(quote - line.p), name)) return false;
    *start = repeat;
    *end = last;
    return true;
  });
}

// name<TAB>LOOPSTART: the loop from LOOPSTART to the end.
bool FindNwaInfoLoop(const char* text, uint32_t bytes, const char* name, uint32_t* start, uint32_t* end) {
  return EachLine(text, bytes, [&](Line line) {
    const char* tab = static_cast<const char*>(memchr(line.p, '\t', static_cast<size_t>(line.end - line.p)));
    if (tab == nullptr || !SameName(line.p, static_cast<uint32_t>(tab - line.p), name)) return false;
    line.p = tab + 1;
    if (!line.Number(start)) return false;
    *end = kLoopToEnd;
    return true;
  });
}

// Takes the loop start..end (end kLoopToEnd: the last frame) where it lies
// inside the sound. The loop is the sound's last frames: one that ends
// before the data do ends the sound there.
bool TakeLoop(Decoder* dec, uint32_t start, uint32_t end) {
  if (end == kLoopToEnd) end = dec->totalFrames;
  if (end > dec->totalFrames || start >= end) return false;
  dec->totalFrames = end;
  dec->loopFrames = end - start;
  return true;
}

// Reads a whole file of at most kGameLoopFileLimit bytes into a heap block;
// null when it is missing, empty or larger.
char* ReadSmallFile(const char* path, uint32_t* bytes) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  char* text = nullptr;
  if (size != INVALID_FILE_SIZE && high == 0 && size != 0 && size <= kGameLoopFileLimit) {
    text = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
    DWORD got = 0;
    if (text != nullptr && (!ReadFile(file, text, size, &got, nullptr) || got != size)) {
      HeapFree(GetProcessHeap(), 0, text);
      text = nullptr;
    }
    *bytes = size;
  }
  CloseHandle(file);
  return text;
}

// The first of `names` that opens in the folder `folder` (its separator
// included, `folderBytes` long): on a system whose names have case, the
// spellings games ship.
char* ReadBeside(const char* folder, uint32_t folderBytes, const char* const* names, uint32_t* bytes) {
  char path[kPathLimit];
  for (const char* const* name = names; *name != nullptr; ++name) {
    if (folderBytes + static_cast<uint32_t>(strlen(*name)) + 1 > sizeof path) return nullptr;
    memcpy(path, folder, folderBytes);
    lstrcpynA(path + folderBytes, *name, static_cast<int>(sizeof path - folderBytes));
    if (char* text = ReadSmallFile(path, bytes)) return text;
  }
  return nullptr;
}

// The loop of the track `fileName` (its name without folders) from the texts.
LoopSource ApplyFromText(Decoder* dec, const char* fileName, const char* gameexe, uint32_t gameexeBytes,
                         const char* nwaInfo, uint32_t nwaInfoBytes) {
  if (dec->loopFrames != 0 || strcmp(dec->container->family, "nwa") != 0) return GetLoopSource(dec);
  char name[kBaseNameSize];
  NameOf(fileName, name);
  if (name[0] == '\0') return GetLoopSource(dec);
  uint32_t start = 0, end = 0;
  if (gameexe != nullptr && FindGameexeLoop(gameexe, gameexeBytes, name, &start, &end) && TakeLoop(dec, start, end)) {
    dec->loopSource = kLoopFromGameexe;
  } else if (nwaInfo != nullptr && FindNwaInfoLoop(nwaInfo, nwaInfoBytes, name, &start, &end) &&
             TakeLoop(dec, start, end)) {
    dec->loopSource = kLoopFromNwaInfo;
  }
  return GetLoopSource(dec);
}

}  // namespace

LoopSource ApplyGameLoopFromText(Decoder* dec, const char* gameexe, uint32_t gameexeBytes, const char* nwaInfo,
                                 uint32_t nwaInfoBytes) {
  return ApplyFromText(dec, dec->baseName, gameexe, gameexeBytes, nwaInfo, nwaInfoBytes);
}

LoopSource ApplyGameLoop(Decoder* dec, const char* soundPath) {
  if (soundPath == nullptr || dec->loopFrames != 0 || strcmp(dec->container->family, "nwa") != 0) {
    return GetLoopSource(dec);
  }
  // foobar2000 names local files by URL.
  if (strncmp(soundPath, "file://", 7) == 0) soundPath += 7;
  // The folder: everything up to the last separator, walked by character.
  const char* folderEnd = nullptr;
  for (const char* p = soundPath; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/') folderEnd = p + 1;
  }
  const uint32_t folderBytes = folderEnd != nullptr ? static_cast<uint32_t>(folderEnd - soundPath) : 0;
  static constexpr const char* kGameexeNames[] = {"Gameexe.ini", "GAMEEXE.INI", "gameexe.ini", nullptr};
  static constexpr const char* kNwaInfoNames[] = {"NWAINFO.INI", "nwainfo.ini", "NwaInfo.ini", nullptr};
  uint32_t gameexeBytes = 0, nwaInfoBytes = 0;
  char* gameexe = ReadBeside(soundPath, folderBytes, kGameexeNames, &gameexeBytes);
  char* nwaInfo = ReadBeside(soundPath, folderBytes, kNwaInfoNames, &nwaInfoBytes);
  // The track's own name, from the path: a host's stream may give none.
  ApplyFromText(dec, soundPath + folderBytes, gameexe, gameexeBytes, nwaInfo, nwaInfoBytes);
  if (gameexe != nullptr) HeapFree(GetProcessHeap(), 0, gameexe);
  if (nwaInfo != nullptr) HeapFree(GetProcessHeap(), 0, nwaInfo);
  return GetLoopSource(dec);
}

LoopSource GetLoopSource(const Decoder* dec) { return static_cast<LoopSource>(dec->loopSource); }

const char* GetLoopSourceName(LoopSource source) {
  switch (source) {
    case kLoopFromGameexe: return "Gameexe.ini";
    case kLoopFromNwaInfo: return "NWAINFO.INI";
    default: return "the sound's own header";
  }
}
