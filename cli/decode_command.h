// `quorvane decode` over its inputs: the output name and format of each, the
// checks that stop the call before anything is written (clashes, an output
// that is an input, a file named twice), and the batch that decodes them.
#pragma once

#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/sound_output.h"

struct DecodeArguments {
  std::vector<std::string> files;
  std::string output;
  bool outputGiven = false;
  std::string format;
  bool raw = false;
  bool toStdout = false;
};

// Decodes every input of `args` as `options` say; the exit status (0, 1, or 2
// for a usage error, said on standard error).
int RunDecode(DecodeArguments args, const DecodeOptions& options, const BatchSettings& batch);
