// Text on Windows, for the command-line tool: the glob matcher, with
// fnmatch's rules, and text in a code page to UTF-8 through Windows' code
// page functions (platform.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/platform.h"
#include "cli/platform_windows.h"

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

// The code page of `encoding` that this system has, or 0.
UINT UsableCodePage(const std::string& encoding) {
  UINT codePage = CodePageOf(encoding);
  if (codePage == 51949 && !IsValidCodePage(codePage)) codePage = 949;  // EUC-KR within UHC, which extends it
  return codePage != 0 && IsValidCodePage(codePage) ? codePage : 0;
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
  const UINT codePage = UsableCodePage(encoding);
  CPINFO info;
  if (codePage == 0 || !GetCPInfo(codePage, &info)) return nullptr;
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

struct TextEncoder {
  UINT codePage;
};

TextEncoder* OpenTextEncoder(const std::string& encoding) {
  const UINT codePage = UsableCodePage(encoding);
  return codePage == 0 ? nullptr : new TextEncoder{codePage};
}

void CloseTextEncoder(TextEncoder* encoder) { delete encoder; }

bool EncodeText(TextEncoder* encoder, const std::string& utf8, std::string* out) {
  out->clear();
  if (utf8.empty()) return true;
  const int length = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (n <= 0) return false;  // not UTF-8
  if (encoder->codePage == CP_UTF8) {
    *out = utf8;
    return true;
  }
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), n);
  // The stateful code pages, GB18030, UTF-7 and Symbol take neither the flag
  // nor the question: their text is converted back and compared instead.
  const UINT cp = encoder->codePage;
  const bool asks = cp != 42 && cp != 54936 && cp != 65000 && !(cp >= 50220 && cp <= 50229) &&
                    !(cp >= 57002 && cp <= 57011);
  const DWORD flags = asks ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL usedDefault = FALSE;
  const int m = WideCharToMultiByte(cp, flags, wide.data(), n, nullptr, 0, nullptr, asks ? &usedDefault : nullptr);
  if (m <= 0 || usedDefault) return false;
  std::string bytes(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(cp, flags, wide.data(), n, bytes.data(), m, nullptr, asks ? &usedDefault : nullptr);
  if (usedDefault) return false;
  if (!asks) {
    const int back = MultiByteToWideChar(cp, 0, bytes.data(), m, nullptr, 0);
    std::wstring again(static_cast<size_t>(back > 0 ? back : 0), L'\0');
    if (back <= 0 || MultiByteToWideChar(cp, 0, bytes.data(), m, again.data(), back) != back || again != wide) {
      return false;
    }
  }
  *out = bytes;
  return true;
}
