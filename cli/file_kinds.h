// What a file that no sound container recognises seems to be, so that the
// message names it ("an NScripter NSA/SAR archive") instead of suggesting
// --oki, which would turn it into noise.
#pragma once

#include <string>

// For the file at `path` (as opened), a description of what it is and why it
// is not decoded; empty when nothing about it is recognised.
std::string RecogniseNonSound(const std::string& path);
