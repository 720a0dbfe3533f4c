// Sound files on the command line: opening one through the decoder core, the
// headerless OKI policy, and what `info` says about it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/report.h"
#include "loopfade/output_plan.h"  // CountDecodableFrames

// The core's handle (core/decoder.h).
struct Decoder;

struct SoundPolicy {
  bool acceptOki = false;  // --oki: take any unrecognised file as headerless OKI ADPCM
};

// An opened sound: the decoder and what the tool knows about its file.
struct OpenedSound {
  Decoder* decoder = nullptr;
  std::string container;  // display name of the container
  bool assumed = false;   // headerless OKI ADPCM, taken because nothing else matched
  uint32_t decodableFrames = 0;  // for DescribeSound: what CountDecodableFrames found
};

// Opens `path`; on failure reports a message naming the file and returns false.
// The core takes every unrecognised file of 64 bytes or more as headerless OKI
// ADPCM: that is accepted only for *.pcm files or with --oki, since elsewhere
// it would turn text files and slightly damaged headers into a minute of noise.
bool OpenSound(const std::string& path, const SoundPolicy& policy, OpenedSound* sound, Report* report);
void CloseSound(OpenedSound* sound);

// A warning when the data hold fewer frames than the header states (fewer
// decode, or the core plays the rest as silence), else empty.
std::string MissingDataWarning(const Decoder* dec, uint32_t decodable);
// A warning when decoding met more data than the header states, else empty.
std::string ExcessDataWarning(const Decoder* dec);

// One line, or one JSON object on a line, describing the sound; its length is
// sound.decodableFrames.
std::string DescribeSound(const std::string& path, const OpenedSound& sound, bool json);
