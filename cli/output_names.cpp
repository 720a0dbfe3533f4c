// Output names: pattern expansion and the checks on the names it makes.
#include "cli/output_names.h"

#include <strings.h>

#include <filesystem>

#include "cli/platform.h"

// Turns an input path and the user's output option into the path to write, by string work alone,
// without touching the disk. OutputPathFor picks one of three routes and leaves wildcards to
// ExpandOutputPattern, which takes its parts from the input path helpers. FormatOfName and
// ComparablePath examine finished names instead, for their extension and for equality.
const char* FormatExtension(OutputFormat format) {
  switch (format) {
    case OutputFormat::kFlac: return ".flac";
    case OutputFormat::kRaw: return ".raw";
    default: return ".wav";
  }
}

std::string InputFileName(const std::string& input) {
  const size_t slash = input.find_last_of(kPathSeparators);
  return slash == std::string::npos ? input : input.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name) {
  // A leading dot starts a hidden name, not an extension.
  const size_t dot = name.find_last_of('.');
  // Only the last extension goes: "a.tar.gz" gives "a.tar".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string InputFolder(const std::string& input) {
  const size_t slash = input.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return ".";
  // "a//b.nwa" is in "a"; "/b.nwa" in "/".
  size_t end = slash;
  while (end > 0 && IsPathSeparator(input[end - 1])) --end;
  return end == 0 ? input.substr(0, 1) : input.substr(0, end);
}

std::string FolderBelow(const std::string& input) {
  const std::string folder = InputFolder(input);
  // Normal form first: "a/../../b" is "../b", whose ".." parts lead.
  std::string path = std::filesystem::path(folder).lexically_normal().string();
  while (path == ".." || path.compare(0, 3, "../") == 0) path.erase(0, path.size() > 2 ? 3 : 2);
  // Normal form can end in a separator, as "a/b/.." becomes "a/"; a lone "/" has to stay.
  if (!path.empty() && path.back() == '/' && path.size() > 1) path.pop_back();
  return path.empty() ? "." : path;
}

std::string ExpandOutputPattern(const std::string& pattern, const std::string& input) {
  const std::string name = InputFileName(input);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (pattern[i] != '?' || (next != 'f' && next != 'n' && next != 'b' && next != 'd')) {
      out += pattern[i];
      continue;
    }
    // After a folder of the user's, ?d stays inside it.
    const std::string folder = next != 'd' ? "" : i == 0 ? InputFolder(input) : FolderBelow(input);
    out += next == 'b' ? WithoutExtension(name) : next == 'd' ? folder : name;
    // Skips the wildcard's letter. Inserted text is not scanned again, so a '?' in the input's own
    // name stays literal.
    ++i;
  }
  return out;
}

// The letters must match those ExpandOutputPattern accepts.
bool HasInputWildcard(const std::string& pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    const char next = pattern[i + 1];
    if (pattern[i] == '?' && (next == 'f' || next == 'n' || next == 'b' || next == 'd')) return true;
  }
  return false;
}

std::string OutputPathFor(const std::string& option, bool intoFolder, const std::string& input,
                          OutputFormat format) {
  // "a/x.nwa" gives "a/x.nwa.wav": the old extension stays.
  if (option.empty()) return input + FormatExtension(format);
  if (intoFolder) {
    const std::string folder = ExpandOutputPattern(option, input);
    return folder + (IsPathSeparator(folder.back()) ? "" : "/") + InputFileName(input) + FormatExtension(format);
  }
  // No extension is added here; the pattern has to spell it out, as in "?b.wav".
  return ExpandOutputPattern(option, input);
}

NameFormat FormatOfName(const std::string& path) {
  const std::string name = InputFileName(path);
  const size_t dot = name.find_last_of('.');
  // ".wav" alone counts as a hidden name without extension, while "x." gives kOther.
  if (dot == std::string::npos || dot == 0) return NameFormat::kNone;
  const char* extension = name.c_str() + dot;
  if (strcasecmp(extension, ".wav") == 0 || strcasecmp(extension, ".wave") == 0) return NameFormat::kWave;
  if (strcasecmp(extension, ".flac") == 0) return NameFormat::kFlac;
  return NameFormat::kOther;
}

std::string ComparablePath(const std::string& path) {
  // Purely textual: links are not resolved, and a relative path never equals its absolute form.
  return Utf8Of(PathOf(path).lexically_normal());
}
