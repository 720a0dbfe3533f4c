// What BasiL WPD keeps in the Decoder while it plays.
#pragma once

#include <cstdint>

// The decoded sound stays in memory; the stream is let go at open.
struct RlState {
  uint8_t* pcmBuffer;  // pcmBytes long, owned by the Decoder
  uint32_t readPos;    // next byte of pcmBuffer to hand out
};
