// Where an archive entry may be written: the rule of every front end.
#include "spi/entry_paths.h"

// Turns an archive entry's name into a form to show, or into a relative path to write to. The path
// function starts from the display form, so its checks need to know one separator only, then
// refuses or rebuilds the name part by part. Replacing single bytes is sound in UTF-8, where the
// byte of a backslash never occurs inside a longer character.
std::string DisplayName(const std::string& utf8) {
  std::string out = utf8;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// An empty result is the refusal, and `why` is written only then, so callers test the result and
// not the text. For example, "a\.\b//c.txt" becomes "a/b/c.txt".
std::string SafeRelativePath(const std::string& utf8, std::string* why) {
  const std::string name = DisplayName(utf8);
  if (!name.empty() && name[0] == '/') {
    *why = "an absolute name would write outside the extraction directory";
    return "";
  }
  // The size test comes first so that name[1] exists when it is read below. "C:x" is refused as
  // well as "C:/x", since it too names a place on a drive.
  const bool letter = name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (letter && name[1] == ':') {
    *why = "a drive letter would write outside the extraction directory";
    return "";
  }
  // Tested before the split, which drops empty parts: "dir/" would otherwise come out as a file
  // named "dir".
  if (!name.empty() && name.back() == '/') {
    *why = "a directory name, not a file";
    return "";
  }
  std::string path;
  size_t start = 0;
  // After the last part `start` is size + 1, which ends the loop: "a/b" has size 3 and is cut at 0
  // and 2, then `start` is 4.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    // Only a whole part counts, so "a..b" passes, while "a/../b" is refused even though it would
    // resolve to a place inside.
    if (part == "..") {
      *why = "a \"..\" part would write outside the extraction directory";
      return "";
    }
    // The separator goes before every kept part but the first, so the result never begins or ends
    // with '/'.
    if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
    start = end + 1;
  }
  // Reached with nothing kept by names such as "" or "./.".
  if (path.empty()) *why = "an empty name";
  return path;
}
