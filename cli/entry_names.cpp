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
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above only values past U+10FFFF,
  // so they get no length, like a stray continuation byte.
  const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // Keeps the value bits of the lead byte: for three bytes 0x7F >> 3 is 0x0F, so 0xE3 gives 3.
  uint32_t value = c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // Indexed by length: the smallest value that needs that many bytes. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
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
      // Only one byte is passed over, so the bytes after a bad lead byte are tried afresh and a
      // valid character among them survives.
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
  // The key serves the comparison alone: "shift_jis" and "Shift-JIS" both become SHIFTJIS, while a
  // name that matches nothing is returned with its own case and hyphens.
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  for (const char* shiftJis : {"SHIFTJIS", "SJIS", "MSKANJI", "CSSHIFTJIS"}) {
    if (key == shiftJis) return "CP932";
  }
  return name;
}


std::string ShownName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes are negative and would count as below 0x20; as unsigned
    // they pass through unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02x", u);
      out += escape;
    }
  }
  return out;
}

namespace {

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The bytes of the character at `at`: a UTF-8 sequence counts as one.
size_t CharacterAt(const std::string& text, size_t at) {
  // A malformed byte counts as one character, so a caller that steps by this result always moves
  // on.
  const size_t length = Utf8SequenceAt(text, at);
  return length == 0 ? 1 : length;
}

// A bracket expression at pattern[p] ('[' there) against the character at
// name[n]; *end receives the index after ']'. False, with *end = p, when the
// bracket is not closed: then '[' is an ordinary character.
bool MatchBracket(const std::string& pattern, size_t p, const std::string& name, size_t n, size_t* end,
                  bool* matched) {
  size_t q = p + 1;
  const bool negated = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
  if (negated) ++q;
  // A ']' in first place is a member, not the end: "[]a]" matches ']' or 'a'.
  const size_t first = q;
  bool hit = false;
  const size_t length = CharacterAt(name, n);
  const std::string character = name.substr(n, length);
  while (q < pattern.size() && (pattern[q] != ']' || q == first)) {
    const size_t item = CharacterAt(pattern, q);
    // A range needs a single-byte low end and a single-byte character in the name. A '-' just
    // before the closing ']' stands for itself, as in "[a-]".
    if (item == 1 && q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']' && length == 1) {
      const char low = Folded(pattern[q]);
      const char high = Folded(pattern[q + 2]);
      const char c = Folded(name[n]);
      hit |= low <= c && c <= high;
      q += 3;
      continue;
    }
    std::string candidate = pattern.substr(q, item);
    if (item == 1) candidate[0] = Folded(candidate[0]);
    hit |= candidate == (length == 1 ? std::string(1, Folded(name[n])) : character);
    q += item;
  }
  if (q >= pattern.size()) {
    *end = p;
    return false;
  }
  *end = q + 1;
  *matched = name[n] != '/' && hit != negated;
  return true;
}

// A star hands the rest of the pattern to a recursive call at each place its run may end; every
// other item uses up one character in this loop. The match holds only when pattern and name end
// together.
bool GlobMatch(const std::string& pattern, size_t p, const std::string& name, size_t n) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      const bool deep = p + 1 < pattern.size() && pattern[p + 1] == '*';
      size_t next = p + (deep ? 2 : 1);
      while (next < pattern.size() && pattern[next] == '*') ++next;
      // "**/" also matches no folder at all.
      if (deep && next < pattern.size() && pattern[next] == '/' && GlobMatch(pattern, next + 1, name, n)) return true;
      // Starts at `n`, so a star may match nothing, and also tries the end of the name. A single
      // star gives up at a '/': "*.wav" against "a/b.wav" fails there, while "**.wav" goes on.
      for (size_t k = n;; k += CharacterAt(name, k)) {
        if (GlobMatch(pattern, next, name, k)) return true;
        if (k >= name.size() || (!deep && name[k] == '/')) return false;
      }
    }
    // Only a star can match an empty rest; whatever else is left in the pattern needs a character.
    if (n >= name.size()) return false;
    if (c == '?') {
      if (name[n] == '/') return false;
      n += CharacterAt(name, n);
      ++p;
      continue;
    }
    // When the bracket is not closed, control falls through to the plain comparison below and '['
    // matches itself.
    if (c == '[') {
      size_t end = p;
      bool matched = false;
      if (MatchBracket(pattern, p, name, n, &end, &matched)) {
        if (!matched) return false;
        p = end;
        n += CharacterAt(name, n);
        continue;
      }
    }
    if (Folded(c) != Folded(name[n])) return false;
    ++p;
    ++n;
  }
  return n == name.size();
}

}  // namespace

bool EntryMatches(const std::string& pattern, const std::string& name) {
  std::string wanted = DisplayName(pattern);
  if (!wanted.empty() && wanted.back() == '/') wanted += "**";
  return GlobMatch(wanted, 0, name, 0);
}

namespace {

// An extension longer than this is no extension worth keeping in a cut part.
constexpr size_t kKeptExtension = 16;

// The longest start of `text` of at most `limit` bytes that ends between characters.
size_t CharacterBoundary(const std::string& text, size_t limit) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t next = at + CharacterAt(text, at);
    if (next > limit) break;
    at = next;
  }
  return at;
}

std::string ShortenedPart(const std::string& part, const std::string& marker, bool* shortened) {
  // A part with a marker goes on even when it is short, since the marker still has to be put
  // before its extension.
  if (part.size() + marker.size() <= kLongestNamePart && marker.empty()) return part;
  size_t dot = part.rfind('.');
  // A leading dot starts no extension, so ".profile" is all stem; so is a part whose last dot
  // begins more than kKeptExtension bytes.
  if (dot == std::string::npos || dot == 0 || part.size() - dot > kKeptExtension) dot = part.size();
  const std::string extension = part.substr(dot);
  const std::string stem = part.substr(0, dot);
  if (part.size() + marker.size() > kLongestNamePart) *shortened = true;
  // For ".wav" and "~2" this leaves 255 - 4 - 2 = 249 bytes for the stem. The subtraction is
  // unsigned and relies on a marker much shorter than the limit.
  const size_t room = kLongestNamePart - extension.size() - marker.size();
  return stem.substr(0, CharacterBoundary(stem, room)) + marker + extension;
}

}  // namespace

// `shortened` is set but never cleared here, so the caller gives it its starting value. Folder
// parts get no marker and change only when too long.
std::string ShortenedPath(const std::string& path, const std::string& marker, bool* shortened) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string part = path.substr(start, last ? std::string::npos : slash - start);
    out += ShortenedPart(part, last ? marker : "", shortened);
    if (last) return out;
    out += '/';
    start = slash + 1;
  }
}

