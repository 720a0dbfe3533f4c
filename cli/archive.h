// `archive list` and `archive extract`: the three archive formats, recognised
// by content, linked in directly.
#pragma once

#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/sound_output.h"

struct ArchiveOptions {
  std::string encoding = "CP932";  // the code page of the entry names (Shift-JIS as Windows has it)
  bool json = false;               // list: one JSON object per archive
  std::string directory = ".";     // extract: where the entries go
  bool force = false;              // extract: replace existing files
  bool decodeAudio = false;        // extract: also decode every recognised sound into a WAVE beside it
  DecodeOptions decode;            // extract: how --decode-audio plays them (-l, -f, -i, -F)
  bool quiet = false;              // extract: no line per file written
  std::vector<std::string> select;  // extract: names or globs; empty = every entry
};

// Both return the exit status: 0, or 1 when any archive or entry failed. An
// argument of extract that is no archive but matches entries of the others
// selects them, as if it came after "--".
int ListArchives(const std::vector<std::string>& archives, const ArchiveOptions& options);
int ExtractArchives(const std::vector<std::string>& archives, const ArchiveOptions& options,
                    const BatchSettings& batch);
