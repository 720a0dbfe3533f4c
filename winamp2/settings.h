// How the Winamp 2 module plays loops, as the Winamp 3 component does: a
// number of passes through the sound, a fade-out, or the loop ignored. Kept
// in an ini file named after the module, beside it, or (where that folder
// cannot be written) in the user's settings folder under Quorvane\.
//
//   [Quorvane]
//   loops=2          passes through the sound; 0 plays a loop without end
//   fade=5           fade-out in seconds, up to three decimals
//   ignore_loops=0   1: every sound plays once, without its loop
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

struct PlaySettings {
  uint32_t loops = 2;
  uint32_t fadeMs = 5000;
  bool ignoreLoops = false;
};

// Bounds of what is kept; larger values read as the bound.
constexpr uint32_t kMaxLoops = 100000;
constexpr uint32_t kMaxFadeMs = 3600000;

// Reads the keys of the [Quorvane] section that parse; the rest keep their value.
void ParseSettings(const char* text, size_t size, PlaySettings* settings);
// The file's text, NUL-terminated; the length written, 0 when `size` is too small.
size_t FormatSettings(const PlaySettings& settings, char* out, size_t size);
// A number of seconds with up to three decimals ("5", "2.5") in milliseconds;
// false when the text is no such number or passes `most`.
bool ParseSeconds(const char* text, uint32_t most, uint32_t* ms);
// A decimal count; false when the text is none or passes `most`.
bool ParseCount(const char* text, uint32_t most, uint32_t* value);

// The settings of the module loaded as `instance` (defaults where no file is found).
PlaySettings LoadSettings(HINSTANCE instance);
// False when neither place could be written.
bool SaveSettings(HINSTANCE instance, const PlaySettings& settings);
