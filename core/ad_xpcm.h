// Circus AD-XPCM: one signed byte per sample, added at a per-channel shift
// that adapts from 0 to 8.
#pragma once

struct CodecEntries;

extern const CodecEntries kAdXpcmCodec;
