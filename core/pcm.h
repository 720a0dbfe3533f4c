// Stored linear PCM and G.711 mu-law.
#pragma once

#include <cstdint>

#include "core/pcm_state.h"

struct CodecEntries;

extern const CodecEntries kRawPcmCodec;
extern const CodecEntries kUlawPcmCodec;

void BuildUlawTable(UlawState* state);
