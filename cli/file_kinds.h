// What a file that the decoder does not take seems to be, so that the message
// names it ("an NScripter NSA/SAR archive", "a VisualArts NWA cut short")
// instead of suggesting --oki, which would turn it into noise.
#pragma once

#include <cstdint>
#include <string>

// For the file at `path` (as opened), a description of what it is and why it
// is not decoded; empty when nothing about it is recognised. `head` holds its
// first bytes (zero past the end), `size` its length.
std::string RecogniseNonSound(const std::string& path, const uint8_t* head, uint32_t headSize, uint64_t size);

// The bytes RecogniseNonSound looks at.
constexpr uint32_t kRecogniseHeadBytes = 44;
