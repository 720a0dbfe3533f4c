// XA ADPCM (Konami Gungage): headerless stereo PlayStation-style ADPCM in
// 32768-byte blocks, with loop points built in for known tracks.
#pragma once

#include <cstdint>

#include "core/xa_adpcm_state.h"

struct CodecEntries;
struct Decoder;

extern const CodecEntries kXaAdpcmCodec;

// The probe's part once the first four frames pass: the block state and the
// loop, looked up from a hash of the first block (read from the stream).
// False for a stream too long for its decoded length to fit 32 bits.
bool XaSetUp(Decoder* dec, uint32_t streamSize);
