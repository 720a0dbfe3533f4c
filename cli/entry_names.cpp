// Converting and checking archive entry names.
#include "cli/entry_names.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The length of the well-formed UTF-8 sequence at `at` (at most U+10FFFF, no
// surrogates, no overlong forms), or 0.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  uint32_t value = c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// iconv's UTF-8 passes on the 5- and 6-byte forms of values beyond Unicode:
// their bytes are shown as %XX like any other that does not convert.
std::string EscapeMalformedUtf8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) {
      char escape[4];
      snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(text[i]));
      out += escape;
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace

NameConverter::~NameConverter() { CloseTextDecoder(decoder_); }

bool NameConverter::Open(const std::string& encoding) {
  decoder_ = OpenTextDecoder(encoding);
  return decoder_ != nullptr;
}

std::string NameConverter::ToUtf8(const std::string& bytes) { return EscapeMalformedUtf8(DecodeText(decoder_, bytes)); }

std::string CanonicalEncoding(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  for (const char* shiftJis : {"SHIFTJIS", "SJIS", "MSKANJI", "CSSHIFTJIS"}) {
    if (key == shiftJis) return "CP932";
  }
  return name;
}

std::string DisplayName(const std::string& utf8) {
  std::string out = utf8;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool EntryMatches(const std::string& pattern, const std::string& name) {
  return MatchesGlob(pattern, name, true);
}

std::string SafeRelativePath(const std::string& utf8, std::string* why) {
  const std::string name = DisplayName(utf8);
  if (!name.empty() && name[0] == '/') {
    *why = "an absolute name would write outside the extraction directory";
    return "";
  }
  const bool letter = name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (letter && name[1] == ':') {
    *why = "a drive letter would write outside the extraction directory";
    return "";
  }
  if (!name.empty() && name.back() == '/') {
    *why = "a directory name, not a file";
    return "";
  }
  std::string path;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") {
      *why = "a \"..\" part would write outside the extraction directory";
      return "";
    }
    if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
    start = end + 1;
  }
  if (path.empty()) *why = "an empty name";
  return path;
}
