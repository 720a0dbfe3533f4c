// Stored linear PCM and G.711 mu-law.
#pragma once

#include <cstdint>

struct CodecEntries;

struct UlawState {
  int32_t table[256];  // computed at open by BuildUlawTable
};

extern const CodecEntries kRawPcmCodec;
extern const CodecEntries kUlawPcmCodec;

void BuildUlawTable(UlawState* state);
