// Decoding one sound to a file: loops and fades as the player components play
// them, written as WAVE (optionally with a "smpl" loop chunk), FLAC or bare PCM.
#pragma once

#include <cstdint>
#include <string>

#include "cli/report.h"
#include "cli/sound_file.h"

enum class OutputFormat { kWave, kFlac, kRaw };

struct DecodeOptions {
  uint32_t loops = 2;        // -l: passes through the whole sound before the fade
  uint32_t fadeMs = 5000;    // -f, in milliseconds
  bool ignoreLoop = false;   // -i: play once
  bool noFade = false;       // -F: end after the last loop
  bool loopChunk = false;    // -L: intro plus one loop pass, loop points in "smpl"
  bool toStdout = false;     // -p
  bool overwrite = true;     // an existing output is replaced
  OutputFormat format = OutputFormat::kWave;
  SoundPolicy policy;
};

// Expands ?f (the input's name without its extension) and ?n (its full name).
std::string ExpandOutputPattern(const std::string& pattern, const std::string& input);

// The default output: the input's name without its extension and with the
// format's, beside the input. A path, not a pattern: a folder whose name
// holds ?f or ?n stays as it is.
std::string DefaultOutput(const std::string& input, OutputFormat format);

// Decodes `input` into `output` (ignored with toStdout). Reports every
// failure naming the file; nothing is left at `output` unless it succeeded.
bool DecodeSound(const std::string& input, const std::string& output, const DecodeOptions& options,
                 Report* report);
