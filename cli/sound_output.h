// Decoding one sound: loops and fades as the player components play them,
// written as WAVE (optionally with a "smpl" loop chunk), FLAC or bare PCM, to
// a file or streamed to standard output.
#pragma once

#include <cstdint>
#include <string>

#include "cli/batch.h"
#include "cli/output_names.h"
#include "cli/report.h"
#include "cli/sound_file.h"

struct DecodeOptions {
  double loops = 2;          // -l: passes through the whole sound before the fade (2.5: half a loop more)
  double fadeSeconds = 5;    // -f
  bool ignoreLoop = false;   // -i: play once, no loop points
  bool noFade = false;       // -F: end after the last loop
  bool loopChunk = false;    // -L: intro plus one loop pass, loop points in "smpl"
  bool overwrite = false;    // --force: an existing output is replaced
  SoundPolicy policy;
};

// Decodes `input` into `output` in `format`; an empty `output` is standard
// output, where the sound streams as it decodes behind a header that states
// its whole length. Reports every failure naming the input; nothing is left
// at `output` unless it succeeded. A reader that closes standard output early
// ends the decode quietly, as a success.
bool DecodeSound(const std::string& input, const std::string& output, OutputFormat format,
                 const DecodeOptions& options, Report* report, const ProgressFn& progress);
