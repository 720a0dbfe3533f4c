// Converting and checking archive entry names.
#include "cli/entry_names.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <vector>

// The value -1 stands for both a converter never opened and one that iconv_open refused, so
// neither is closed here.
NameConverter::~NameConverter() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

bool NameConverter::Open(const std::string& encoding) {
  cd_ = iconv_open("UTF-8", encoding.c_str());
  return cd_ != reinterpret_cast<iconv_t>(-1);
}

std::string NameConverter::ToUtf8(const std::string& bytes) {
  std::string out;
  // Returns the descriptor to its initial shift state, so that nothing left over from the name
  // before colours this one.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[256];
  while (inLeft > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    const size_t result = iconv(cd_, &in, &inLeft, &put, &room);
    out.append(buffer, static_cast<size_t>(put - buffer));
    // errno is read only after a failure. E2BIG just means the 256-byte buffer filled: its content
    // is already appended and iconv has moved `in` and `inLeft` on, so the loop resumes there.
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // An invalid or cut sequence: show the byte and go on after it.
    char escape[4];
    // One byte takes three characters and the NUL, exactly the four of `escape`: 0x81 becomes
    // "%81".
    snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(*in));
    out += escape;
    ++in;
    --inLeft;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  // A stateful code page may still owe its return to the initial state.
  char* put = buffer;
  size_t room = sizeof buffer;
  iconv(cd_, nullptr, nullptr, &put, &room);
  out.append(buffer, static_cast<size_t>(put - buffer));
  return out;
}

std::string CanonicalEncoding(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    // Upper-cases ASCII by hand, independent of the locale, so "Shift_JIS" gives the key
    // "SHIFTJIS".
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
  // Without FNM_NOESCAPE a backslash in the pattern quotes the next character, so folders in a
  // pattern are written with '/'.
  return fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
}

std::string SafeRelativePath(const std::string& utf8, std::string* why) {
  // Backslashes become '/' first, so the checks below catch "..\x" and "\x" as well.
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
    // Only a whole part counts: "..a" is an ordinary name, while "a/../b" is refused although it
    // would stay inside.
    if (part == "..") {
      *why = "a \"..\" part would write outside the extraction directory";
      return "";
    }
    // "a//./b" becomes "a/b".
    if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
    start = end + 1;
  }
  // Reached by "" and ".", which leave no part to write to.
  if (path.empty()) *why = "an empty name";
  return path;
}
