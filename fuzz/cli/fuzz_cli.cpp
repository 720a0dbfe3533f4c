// The command-line tool's own parsing: archive entry names through the code
// page conversion to UTF-8 and the path check that keeps extraction inside
// its folder, and output patterns expanded for input names. A name that
// converts to invalid UTF-8, a path that could leave the folder, a refusal
// without a reason, or an output name that is not the input's is a finding.
//
// The first byte picks the work: even, an entry name (the second byte picks
// the code page) in the rest; odd, a pattern and an input name in the rest,
// split at the first NUL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/entry_names.h"
#include "cli/output_names.h"

namespace {

const char* const kCodePages[] = {"CP932", "GBK", "BIG5", "EUC-KR", "UTF-8", "CP1252", "UTF-16LE"};
constexpr size_t kCodePageCount = sizeof kCodePages / sizeof kCodePages[0];

NameConverter* Converter(size_t which) {
  static NameConverter* converters[kCodePageCount] = {};
  if (converters[which] == nullptr) {
    converters[which] = new NameConverter;
    if (!converters[which]->Open(kCodePages[which])) __builtin_trap();
  }
  return converters[which];
}

bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void CheckEntryName(size_t codePage, const std::string& raw) {
  const std::string utf8 = Converter(codePage)->ToUtf8(raw);
  if (!ValidUtf8(utf8)) __builtin_trap();
  const std::string shown = DisplayName(utf8);
  if (shown.find('\\') != std::string::npos) __builtin_trap();
  std::string why;
  const std::string path = SafeRelativePath(utf8, &why);
  if (path.empty()) {
    if (why.empty()) __builtin_trap();  // every refusal names its reason
    return;
  }
  if (!why.empty()) __builtin_trap();
  // Relative, and every part a name: nothing that climbs, nothing empty.
  if (path[0] == '/') __builtin_trap();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") __builtin_trap();
    start = end + 1;
  }
}

void CheckPattern(const std::string& pattern, const std::string& input) {
  // Only the input's wildcards are replaced.
  if (!HasInputWildcard(pattern) && ExpandOutputPattern(pattern, input) != pattern) __builtin_trap();
  const OutputFormat formats[] = {OutputFormat::kWave, OutputFormat::kFlac, OutputFormat::kRaw};
  for (OutputFormat format : formats) {
    const std::string extension = FormatExtension(format);
    // The default output is the input with the extension added, whatever its folder is called.
    if (OutputPathFor("", false, input, format) != input + extension) __builtin_trap();
    // Into a folder (the tool takes a pattern as one when it names a folder,
    // so never when it expands to nothing): the input's file name there.
    if (!ExpandOutputPattern(pattern, input).empty()) {
      const std::string into = OutputPathFor(pattern, true, input, format);
      const std::string tail = "/" + InputFileName(input) + extension;
      if (into.size() < tail.size() || into.compare(into.size() - tail.size(), tail.size(), tail) != 0) {
        __builtin_trap();
      }
    }
  }
  ComparablePath(ExpandOutputPattern(pattern, input));
  // After a folder, ?d never leads out of it.
  if (ComparablePath(ExpandOutputPattern("out/?d/x", input)).compare(0, 4, "out/") != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if ((data[0] & 1) == 0) {
    CheckEntryName(data[1] % kCodePageCount, rest);
  } else {
    const std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = all.find('\0');
    CheckPattern(all.substr(0, split), split == std::string::npos ? std::string() : all.substr(split + 1));
  }
  return 0;
}
