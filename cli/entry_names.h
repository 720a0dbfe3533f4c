// Archive entry names: from the archive's code page to UTF-8, and from there
// to a path that stays inside the extraction directory.
#pragma once

#include <string>

#include "cli/platform.h"

class NameConverter {
 public:
  NameConverter() = default;
  NameConverter(const NameConverter&) = delete;
  NameConverter& operator=(const NameConverter&) = delete;
  ~NameConverter();

  // False when the system does not know the code page.
  bool Open(const std::string& encoding);
  // The name in UTF-8; a byte that does not convert is kept visible as %XX.
  std::string ToUtf8(const std::string& bytes);

 private:
  TextDecoder* decoder_ = nullptr;
};

// The code page to ask iconv for. glibc's SHIFT_JIS (also spelt SJIS,
// SHIFT-JIS, MS_KANJI, CSSHIFTJIS, in any case) reads 0x5C as a yen sign,
// where the Windows the games ran on reads a backslash that separates
// folders: those spellings become CP932. Other names are kept.
std::string CanonicalEncoding(const std::string& name);

// The name with every '\' turned into '/': how the tool shows and matches names.
std::string DisplayName(const std::string& utf8);

// Whether an entry name (as DisplayName shows it) matches a name or glob of
// a selection, as a shell matches paths: '*' and '?' never match a '/'.
bool EntryMatches(const std::string& pattern, const std::string& name);

// The relative path to write an entry to: its directories kept, empty and "."
// parts dropped. Empty, with `why` set, when the name would leave the
// directory (an absolute name, a drive letter, a ".." part) or names nothing.
std::string SafeRelativePath(const std::string& utf8, std::string* why);
