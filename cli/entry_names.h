// Archive entry names: from the archive's code page to UTF-8, shown, matched
// against a selection and shortened; the rule of where they may be written
// is spi/entry_paths.h.
#pragma once

#include <string>

#include "cli/platform.h"
#include "spi/entry_paths.h"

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

// The name as text output shows it: control characters escaped (\n, \t, \r,
// else \xNN), so that no name moves the cursor or sends a terminal sequence.
std::string ShownName(const std::string& name);

// Whether an entry name (as DisplayName shows it) matches a name or glob of
// a selection, as unzip and a shell with globstar match paths: '*', '?' and
// [...] never match a '/', '**' matches across folders (and "**/" also no
// folder at all), a pattern that ends with '/' selects a folder's whole tree.
// ASCII letters match in either case, and '\' in a pattern separates folders,
// as it does in the stored names.
bool EntryMatches(const std::string& pattern, const std::string& name);

// The longest name part a file system takes, in bytes.
constexpr size_t kLongestNamePart = 255;
// The path with every part longer than kLongestNamePart bytes cut to the
// longest start that fits, at a character boundary, keeping its extension;
// `marker` (such as "~2") goes before the extension of the last part. Sets
// *shortened when a part was cut.
std::string ShortenedPath(const std::string& path, const std::string& marker, bool* shortened);
